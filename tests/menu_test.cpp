/*
 * Checks how the driver adds its entry to the host's menu and what a click on it does. AddMenu
 * looks among the root's direct children for the dispenser menu and creates one entry there. The
 * global FirstMenu allows this search once: it is cleared when the search ends, found or not, but
 * stays set if creating the entry throws. The click works on CurrentDriver rather than on the
 * driver that added the entry.
 */
#include "ui/menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/driver_fixture.h"
#include "support/recorder_toolkit.h"
#include "table/vm30_table.h"

namespace dravink::ui {
namespace {

using testing::DriverTest;
using ::testing::ElementsAre;
using testing::RecorderMenuFactory;
using testing::RecorderMenuItem;

const std::string kTrk(kDispenserMenu);

class MenuTest : public DriverTest {
 protected:
  // FirstMenu outlives a single test, so without this reset only the first test to add a menu
  // would get an entry.
  void SetUp() override { FirstMenu = true; }
  void TearDown() override {
    FirstMenu = true;
    // The window and drivers a test declares locally are gone by now, so the globals must not keep
    // pointing at them.
    SetInitTrkWindow(nullptr);
    CurrentDriver = nullptr;
  }
  void Add(TVM30& d) { d.Operations->AddMenu(d, &root, &factory); }

  RecorderMenuItem root;
  RecorderMenuFactory factory;
};

TEST_F(MenuTest, EntryGoesUnderTheFirstDispenserMenuWithItsProperties) {
  root.Add("&File");
  RecorderMenuItem* first = root.Add(kTrk);
  RecorderMenuItem* second = root.Add(kTrk);
  Add(driver());
  ASSERT_EQ(first->children.size(), 1u);
  EXPECT_TRUE(second->children.empty());
  EXPECT_THAT(factory.indices, ElementsAre(-1));
  const RecorderMenuItem& entry = *first->children[0];
  EXPECT_EQ(entry.caption,
            "\xC8\xED\xE8\xF6\xE8\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF \xD2\xD0\xCA Dravink");
  EXPECT_EQ(entry.hint, entry.caption);
  EXPECT_EQ(entry.helpContext, 0);
  EXPECT_EQ(entry.shortCut, 0);
  EXPECT_EQ(entry.onClick.data, &driver());
  EXPECT_THAT(entry.log, ElementsAre("Caption", "Hint", "HelpContext", "ShortCut", "OnClick"));
  EXPECT_FALSE(FirstMenu.load());
}

TEST_F(MenuTest, OnlyAnExactDirectChildMatches) {
  root.Add("\xD2\xD0\xCA");       // "ТРК" without the accelerator
  root.Add("&\xF2\xF0\xEA");      // "&трк"
  root.Add("&\xD2\xD0\xCA ");     // a trailing blank
  root.Add("&Tools")->Add(kTrk);  // not a direct child
  Add(driver());
  EXPECT_TRUE(factory.indices.empty());
  // A search without a match uses up the single attempt as well.
  EXPECT_FALSE(FirstMenu.load());
}

TEST_F(MenuTest, AtMostOneEntryInTheLifeOfTheModule) {
  Add(driver());  // no "&ТРК" yet: nothing, ever
  RecorderMenuItem* trk = root.Add(kTrk);
  Add(driver());
  testing::ScriptedPortManager ports2;
  TVM30 second(0, &ports2, pause, kVM30Operations);
  Add(second);
  EXPECT_TRUE(trk->children.empty());
}

TEST_F(MenuTest, FailedAddItemLeavesTheSearchOpen) {
  RecorderMenuItem* trk = root.Add(kTrk);
  factory.fail = true;
  EXPECT_THROW(Add(driver()), std::runtime_error);
  // The flag is cleared only after the item has been created, which lets the next call try again.
  EXPECT_TRUE(FirstMenu.load());
  factory.fail = false;
  Add(driver());
  EXPECT_EQ(trk->children.size(), 1u);
}

TEST_F(MenuTest, ClickOpensTheDialogForTheCurrentDriver) {
  RecorderMenuItem* trk = root.Add(kTrk);
  Add(driver());  // added through the first driver
  testing::ScriptedPortManager ports2;
  TVM30 second(0, &ports2, pause, kVM30Operations);
  CurrentDriver = &second;
  testing::RecorderWindow window;
  SetInitTrkWindow(&window);
  // A busy dispenser ends the run after its first poll, hence the single payload below.
  ports2.Answer("01S30");
  trk->children[0]->Click();
  EXPECT_EQ(window.shown, 1);
  EXPECT_EQ(ports2.Payloads().size(), 1u);
  EXPECT_TRUE(ports.Calls().empty());
}

}  // namespace
}  // namespace dravink::ui
