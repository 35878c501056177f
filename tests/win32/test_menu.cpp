/*
 * Plays the host's menu for the driver through a table of static functions. Each one finds the
 * test item behind the driver's pointer, records the position called, raises an exception if a
 * test asked for one there, and only then reads or changes the item. AddItemEntry keeps the same
 * order but records in the menu's own list. Items are owned by their parent's children, while the
 * driver holds plain pointers into them.
 */
#include "test_menu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dravink::wine {

namespace {
// The first byte is the length and no terminator follows: 3, 'a', 'b', 'c' gives "abc".
std::string FromShortString(const uint8_t* text) {
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}
}  // namespace

const DravinkMenuItemTable TestMenu::kTable = {
    &Count, &Item, &GetCaption, &SetCaption, &SetHint, &SetHelpContext, &SetShortCut, &SetOnClick,
};

TestMenuItem::TestMenuItem(TestMenu& menu, std::string caption)
    : caption(std::move(caption)), view_{{&TestMenu::kTable}, this}, menu_(menu) {}

// The item lives on the heap, so its address stays good when children grows.
TestMenuItem* TestMenuItem::Add(std::string text) {
  children.push_back(std::make_unique<TestMenuItem>(menu_, std::move(text)));
  return children.back().get();
}

// Valid only for pointers that came from Host(): the cast relies on host being View's first
// member.
TestMenuItem& TestMenu::Of(DravinkMenuItem* item) {
  return *reinterpret_cast<TestMenuItem::View*>(item)->owner;
}

TestMenuItem& TestMenu::Enter(DravinkMenuItem* self, int position) {
  TestMenuItem& item = Of(self);
  item.calls.push_back(position);
  item.menu_.Raise(position);
  return item;
}

// Erased before raising, since RaiseHost does not return; each request therefore fires once.
void TestMenu::Raise(int position) {
  auto it = raises_.find(position);
  if (it == raises_.end()) return;
  const Raised error = it->second;
  raises_.erase(it);
  RaiseHost(error);
}

int32_t TestMenu::Count(DravinkMenuItem* self) {
  return static_cast<int32_t>(Enter(self, DRAVINK_MENU_COUNT).children.size());
}

DravinkMenuItem* TestMenu::Item(DravinkMenuItem* self, int32_t index) {
  TestMenuItem& item = Enter(self, DRAVINK_MENU_ITEM);
  if (index < 0 || static_cast<std::size_t>(index) >= item.children.size()) {
    ADD_FAILURE() << "the driver asked for child " << index << " of " << item.children.size();
    return nullptr;
  }
  return item.children[index]->Host();
}

void TestMenu::GetCaption(uint8_t* result, DravinkMenuItem* self) {
  const std::string& caption = Enter(self, DRAVINK_MENU_GET_CAPTION).caption;
  // One length byte can say 255 at most, so a caption of 300 bytes is cut to 255.
  const std::size_t n = std::min<std::size_t>(caption.size(), 255);
  result[0] = static_cast<uint8_t>(n);
  std::copy_n(caption.begin(), n, result + 1);  // exactly n + 1 bytes
}

void TestMenu::SetCaption(DravinkMenuItem* self, const uint8_t* caption) {
  Enter(self, DRAVINK_MENU_SET_CAPTION).caption = FromShortString(caption);
}

void TestMenu::SetHint(DravinkMenuItem* self, const uint8_t* hint) {
  Enter(self, DRAVINK_MENU_SET_HINT).hint = FromShortString(hint);
}

void TestMenu::SetHelpContext(DravinkMenuItem* self, int32_t context) {
  Enter(self, DRAVINK_MENU_SET_HELP_CONTEXT).helpContext = context;
}

void TestMenu::SetShortCut(DravinkMenuItem* self, uint32_t shortCut) {
  Enter(self, DRAVINK_MENU_SET_SHORT_CUT).shortCut = shortCut;
}

void TestMenu::SetOnClick(DravinkMenuItem* self, DravinkClickEvent onClick) {
  Enter(self, DRAVINK_MENU_SET_ON_CLICK).onClick = onClick;
}

DravinkMenuItem* TestMenu::AddItemEntry(DravinkMenuItem* parent, int32_t index) {
  TestMenuItem& owner = Of(parent);
  TestMenu& menu = owner.menu_;
  // Recorded before a possible raise, so a call that raised stays in the list with a null item.
  menu.added.push_back({&owner, index, nullptr});
  menu.Raise(kAddItem);
  auto& children = owner.children;
  // With three children, index 1 inserts before the second, while -1 or 3 appends.
  auto at = index >= 0 && static_cast<std::size_t>(index) < children.size()
                ? children.begin() + index
                : children.end();
  TestMenuItem* item = children.insert(at, std::make_unique<TestMenuItem>(menu, ""))->get();
  menu.added.back().item = item;
  return item->Host();
}

}  // namespace dravink::wine
