// Entry 24 against the test host's menu: where the entry goes, its
// properties as the host receives them, that one loaded module adds one
// entry at most, and the host's exceptions passing through unchanged. The
// module decides once per load, so each test loads a fresh copy of it.
#include <gtest/gtest.h>

#include "module.h"
#include "test_menu.h"
#include "test_port_manager.h"
#include "text.h"

namespace dravink::wine {
namespace {

const std::string kTrk = Cp1251("&ТРК");
const std::string kEntry = Cp1251("Инициализация ТРК Dravink");

// A host with a freshly loaded module, a driver and a menu.
struct MenuHost {
  DravinkDriver* NewDriver() { return module->GetVM30()(0, kWindow, ports.Host()); }
  void AddMenu(DravinkDriver* d) {
    d->Entries->AddMenu(d, menu.Root().Host(), TestMenu::AddItem());
  }
  std::optional<Raised> CatchAddMenu(DravinkDriver* d) {
    return Catch([&]() noexcept { AddMenu(d); });
  }

  static inline void* const kWindow = reinterpret_cast<void*>(0x00010ABC);
  std::unique_ptr<Module> module = Module::FreshCopy();
  TestPortManager ports;
  DravinkDriver* driver = NewDriver();
  TestMenu menu;
};

class Menu : public ::testing::Test {
 protected:
  MenuHost host;
  TestMenuItem& root = host.menu.Root();
};

TEST_F(Menu, TheEntryGoesUnderTheFirstDispenserMenuWithItsProperties) {
  root.Add(Cp1251("&Файл"));
  TestMenuItem* first = root.Add(kTrk);
  TestMenuItem* second = root.Add(kTrk);
  ASSERT_FALSE(host.CatchAddMenu(host.driver).has_value());

  ASSERT_EQ(host.menu.added.size(), 1u);
  EXPECT_EQ(host.menu.added[0].parent, first);
  EXPECT_EQ(host.menu.added[0].index, -1);
  ASSERT_EQ(first->children.size(), 1u);
  const TestMenuItem& entry = *first->children[0];
  EXPECT_EQ(entry.caption, kEntry);
  EXPECT_EQ(entry.hint, kEntry);
  EXPECT_EQ(entry.helpContext, 0);
  EXPECT_EQ(entry.shortCut, 0u);
  EXPECT_NE(entry.onClick.Code, nullptr);
  EXPECT_EQ(entry.onClick.Data, host.driver);  // bound to the driver it was added through
  EXPECT_EQ(entry.calls, (std::vector<int>{DRAVINK_MENU_SET_CAPTION, DRAVINK_MENU_SET_HINT,
                                           DRAVINK_MENU_SET_HELP_CONTEXT,
                                           DRAVINK_MENU_SET_SHORT_CUT, DRAVINK_MENU_SET_ON_CLICK}));
  // The search ends at the first match: the second is not looked at.
  EXPECT_EQ(root.calls,
            (std::vector<int>{DRAVINK_MENU_COUNT, DRAVINK_MENU_ITEM, DRAVINK_MENU_ITEM}));
  EXPECT_EQ(first->calls, std::vector<int>{DRAVINK_MENU_GET_CAPTION});
  EXPECT_TRUE(second->calls.empty());
  EXPECT_TRUE(second->children.empty());
}

TEST_F(Menu, OnlyADirectChildCaptionedExactlySoMatches) {
  const std::string lookalikes[] = {
      Cp1251("ТРК"),                 // no accelerator mark
      Cp1251("&трк"),                // lower case
      Cp1251("&Трк"),                //
      "&TPK",                        // Latin letters that look the same
      Cp1251("&ТРК "),               // a trailing blank
      Cp1251(" &ТРК"),               // a leading one
      Cp1251("&&ТРК"),               //
      "",                            //
      kTrk + std::string(251, 'x'),  // the longest caption, beginning alike
  };
  std::vector<TestMenuItem*> others;
  for (const std::string& caption : lookalikes) others.push_back(root.Add(caption));
  TestMenuItem* nested = root.Add(Cp1251("&Сервис"))->Add(kTrk);  // not a direct child
  TestMenuItem* trk = root.Add(kTrk);
  ASSERT_FALSE(host.CatchAddMenu(host.driver).has_value());

  EXPECT_EQ(trk->children.size(), 1u);
  for (std::size_t i = 0; i < others.size(); ++i) {
    SCOPED_TRACE("caption " + std::to_string(i));
    EXPECT_TRUE(others[i]->children.empty());
    EXPECT_EQ(others[i]->calls, std::vector<int>{DRAVINK_MENU_GET_CAPTION});
  }
  EXPECT_TRUE(nested->children.empty());
  EXPECT_TRUE(nested->calls.empty());
}

TEST_F(Menu, NoDispenserMenuOnTheFirstCallMeansNoEntryEver) {
  root.Add(Cp1251("&Файл"));
  host.AddMenu(host.driver);
  TestMenuItem* trk = root.Add(kTrk);  // too late
  root.calls.clear();
  host.AddMenu(host.driver);
  host.AddMenu(host.NewDriver());
  EXPECT_TRUE(host.menu.added.empty());
  EXPECT_TRUE(trk->children.empty());
  EXPECT_TRUE(root.calls.empty());  // the menu is not even looked at
}

TEST_F(Menu, ASecondDriverAddsNothing) {
  TestMenuItem* trk = root.Add(kTrk);
  host.AddMenu(host.driver);
  ASSERT_EQ(trk->children.size(), 1u);
  root.calls.clear();
  host.AddMenu(host.NewDriver());
  host.AddMenu(host.driver);
  EXPECT_EQ(host.menu.added.size(), 1u);
  EXPECT_EQ(trk->children.size(), 1u);
  EXPECT_TRUE(root.calls.empty());
}

// The host's exception leaves AddMenu as it was raised, and the call does
// not count: the next one sets the entry up in full.
TEST(MenuHostExceptions, PassThroughUnchangedAndLeaveTheSearchOpen) {
  const struct {
    const char* where;
    int position;
  } cases[] = {
      {"AddItem", kAddItem},
      {"Count", DRAVINK_MENU_COUNT},
      {"Item", DRAVINK_MENU_ITEM},
      {"GetCaption", DRAVINK_MENU_GET_CAPTION},
      {"SetCaption", DRAVINK_MENU_SET_CAPTION},
      {"SetHint", DRAVINK_MENU_SET_HINT},
      {"SetHelpContext", DRAVINK_MENU_SET_HELP_CONTEXT},
      {"SetShortCut", DRAVINK_MENU_SET_SHORT_CUT},
      {"SetOnClick", DRAVINK_MENU_SET_ON_CLICK},
  };
  DWORD flags = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    MenuHost host;
    TestMenuItem* trk = host.menu.Root().Add(kTrk);
    flags ^= EXCEPTION_NONCONTINUABLE;  // both kinds, in turn
    const Raised error = HostError(flags, {static_cast<ULONG_PTR>(c.position), 0xD00D});
    host.menu.RaiseAt(c.position, error);

    const auto raised = host.CatchAddMenu(host.driver);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(*raised, error);

    ASSERT_FALSE(host.CatchAddMenu(host.driver).has_value());
    ASSERT_FALSE(host.menu.added.empty());
    const TestMenuItem& entry = *host.menu.added.back().item;
    EXPECT_EQ(host.menu.added.back().parent, trk);
    EXPECT_EQ(entry.caption, kEntry);
    EXPECT_EQ(entry.onClick.Data, host.driver);
  }
}

}  // namespace
}  // namespace dravink::wine
