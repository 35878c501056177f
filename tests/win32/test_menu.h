// The test host's main menu: items the driver reaches only through host.h's
// menu-item table, and the host's AddItem routine. It records what the
// driver calls on each item and raises the host's own structured exceptions
// where a test asks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dravink/host.h"
#include "raised.h"

namespace dravink::wine {

class TestMenu;

// AddItem among the points a test may make raise; the table's own
// positions are DRAVINK_MENU_COUNT to DRAVINK_MENU_SET_ON_CLICK.
inline constexpr int kAddItem = DRAVINK_MENU_POSITIONS;

class TestMenuItem {
 public:
  TestMenuItem(TestMenu& menu, std::string caption);
  TestMenuItem(const TestMenuItem&) = delete;
  TestMenuItem& operator=(const TestMenuItem&) = delete;

  DravinkMenuItem* Host() { return &view_.host; }
  // A child the host adds itself: not recorded.
  TestMenuItem* Add(std::string caption);

  std::string caption, hint;  // Windows-1251
  int32_t helpContext = -1;
  uint32_t shortCut = 0xFFFFFFFFu;
  DravinkClickEvent onClick{};
  std::vector<int> calls;  // the positions the driver called, in order
  std::vector<std::unique_ptr<TestMenuItem>> children;

 private:
  friend class TestMenu;
  struct View {
    DravinkMenuItem host;  // first: what the driver holds
    TestMenuItem* owner;
  };
  View view_;
  TestMenu& menu_;
};

class TestMenu {
 public:
  TestMenu() : root_(*this, {}) {}
  TestMenu(const TestMenu&) = delete;
  TestMenu& operator=(const TestMenu&) = delete;

  TestMenuItem& Root() { return root_; }
  // The host's AddItem: appends at index -1, inserts elsewhere.
  static DravinkAddItemFn AddItem() { return &AddItemEntry; }
  // The next call of position (kAddItem or a table position) is recorded,
  // then raises error.
  void RaiseAt(int position, const Raised& error) { raises_[position] = error; }

  struct Added {
    TestMenuItem* parent;
    int32_t index;
    TestMenuItem* item;
  };
  std::vector<Added> added;  // every AddItem call, in order

 private:
  friend class TestMenuItem;
  static TestMenuItem& Of(DravinkMenuItem* item);
  // Records the call on item (none for AddItem), then raises when asked to.
  static TestMenuItem& Enter(DravinkMenuItem* self, int position);
  void Raise(int position);

  static int32_t DRAVINK_CALL Count(DravinkMenuItem* self);
  static DravinkMenuItem* DRAVINK_CALL Item(DravinkMenuItem* self, int32_t index);
  static void DRAVINK_CALL GetCaption(uint8_t* result, DravinkMenuItem* self);
  static void DRAVINK_CALL SetCaption(DravinkMenuItem* self, const uint8_t* caption);
  static void DRAVINK_CALL SetHint(DravinkMenuItem* self, const uint8_t* hint);
  static void DRAVINK_CALL SetHelpContext(DravinkMenuItem* self, int32_t context);
  static void DRAVINK_CALL SetShortCut(DravinkMenuItem* self, uint32_t shortCut);
  static void DRAVINK_CALL SetOnClick(DravinkMenuItem* self, DravinkClickEvent onClick);
  static DravinkMenuItem* DRAVINK_CALL AddItemEntry(DravinkMenuItem* parent, int32_t index);
  static const DravinkMenuItemTable kTable;

  TestMenuItem root_;
  std::map<int, Raised> raises_;
};

}  // namespace dravink::wine
