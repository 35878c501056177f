// The host's menu items behind the core's toolkit::MenuItem, and its AddItem
// routine behind toolkit::MenuFactory, for the span of one AddMenu call:
// each operation calls the host's routine at its position, under the
// structured-exception guard.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "dravink/host.h"
#include "platform/toolkit.h"

namespace dravink::win32 {

class HostMenu;

class HostMenuItem final : public toolkit::MenuItem {
 public:
  HostMenuItem(HostMenu& menu, DravinkMenuItem* host) : menu_(menu), host_(host) {}

  int32_t Count() override;
  MenuItem* Item(int32_t index) override;
  std::string_view Caption() override;
  void SetCaption(std::string_view cp1251) override;
  void SetHint(std::string_view cp1251) override;
  void SetHelpContext(int32_t context) override;
  void SetShortCut(uint16_t shortcut) override;
  void SetOnClick(toolkit::ClickHandler handler) override;

  DravinkMenuItem* Host() const { return host_; }

 private:
  const DravinkMenuItemTable& Table() const { return *host_->Table; }
  HostMenu& menu_;
  DravinkMenuItem* host_;
  std::array<uint8_t, 256> caption_{};  // a length byte and the characters
};

// The items met during one AddMenu call of driver, owned here.
class HostMenu final : public toolkit::MenuFactory {
 public:
  HostMenu(DravinkDriver* driver, DravinkAddItemFn addItem) : driver_(driver), addItem_(addItem) {}

  HostMenuItem* Wrap(DravinkMenuItem* item) { return &items_.emplace_back(*this, item); }
  toolkit::MenuItem* AddItem(toolkit::MenuItem* parent, int32_t index) override;

  DravinkDriver* Driver() const { return driver_; }

 private:
  DravinkDriver* driver_;
  DravinkAddItemFn addItem_;
  std::deque<HostMenuItem> items_;  // addresses stay put
};

}  // namespace dravink::win32
