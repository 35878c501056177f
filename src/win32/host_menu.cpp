#include "win32/host_menu.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "win32/boundary.h"
#include "win32/host_call.h"
#include "win32/module.h"

namespace dravink::win32 {

namespace {

// The core's click routine. The host holds { ClickEntry, driver }; the
// module adds one entry at most, so one routine serves.
std::atomic<toolkit::ClickHandler::Code> clickCode{nullptr};

void DRAVINK_CALL ClickEntry(void* data, void* sender) {
  AtBoundary([&] { clickCode.load()(&CoreOf(static_cast<DravinkDriver*>(data)), sender); });
}

// A ShortString: at most 255 characters after the length byte.
std::array<uint8_t, 256> ShortString(std::string_view text) {
  std::array<uint8_t, 256> s{};
  const std::size_t n = std::min<std::size_t>(text.size(), 255);
  s[0] = static_cast<uint8_t>(n);
  std::copy_n(text.begin(), n, s.begin() + 1);
  return s;
}

}  // namespace

int32_t HostMenuItem::Count() {
  return CallHost([&]() noexcept { return Table().Count(host_); });
}

toolkit::MenuItem* HostMenuItem::Item(int32_t index) {
  return menu_.Wrap(CallHost([&]() noexcept { return Table().Item(host_, index); }));
}

std::string_view HostMenuItem::Caption() {
  CallHost([&]() noexcept { Table().GetCaption(caption_.data(), host_); });
  return {reinterpret_cast<const char*>(caption_.data() + 1), caption_[0]};
}

void HostMenuItem::SetCaption(std::string_view cp1251) {
  const auto text = ShortString(cp1251);
  CallHost([&]() noexcept { Table().SetCaption(host_, text.data()); });
}

void HostMenuItem::SetHint(std::string_view cp1251) {
  const auto text = ShortString(cp1251);
  CallHost([&]() noexcept { Table().SetHint(host_, text.data()); });
}

void HostMenuItem::SetHelpContext(int32_t context) {
  CallHost([&]() noexcept { Table().SetHelpContext(host_, context); });
}

void HostMenuItem::SetShortCut(uint16_t shortcut) {
  CallHost([&]() noexcept { Table().SetShortCut(host_, shortcut); });
}

void HostMenuItem::SetOnClick(toolkit::ClickHandler handler) {
  // The core binds the click to the driver AddMenu was called on; the host
  // gets that driver as it knows it.
  if (handler.data != &CoreOf(menu_.Driver()))
    throw std::logic_error("a click the module cannot pass on");
  clickCode.store(handler.code);
  const DravinkClickEvent event{&ClickEntry, menu_.Driver()};
  CallHost([&]() noexcept { Table().SetOnClick(host_, event); });
}

toolkit::MenuItem* HostMenu::AddItem(toolkit::MenuItem* parent, int32_t index) {
  // parent is one of ours: the core passes on what Item gave it.
  DravinkMenuItem* host = static_cast<HostMenuItem*>(parent)->Host();
  return Wrap(CallHost([&]() noexcept { return addItem_(host, index); }));
}

}  // namespace dravink::win32
