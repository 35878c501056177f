/*
 * Checks how drivers are created and the operations that need no exchange with a dispenser. Both
 * factory functions build a driver on a given port manager, link it to the one made before and
 * publish it as the current one, while each driver keeps its own tables. The simple entries are
 * then called through the operation table, with attention to what they must leave untouched:
 * output areas, other lines and the port manager.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Dravink.h"
#include "driver/operation_table.h"
#include "support/driver_fixture.h"
#include "table/vm30_table.h"

namespace dravink {
namespace {

using testing::DriverTest;
using testing::ScriptedPortManager;

TEST(Factory, FlagsBit7OfTheLowByteSelectsSplitNozzles) {
  ScriptedPortManager ports;
  // Only bit 7 counts: 0x180 has it and splits the nozzles, 0x100 and 0x7F lack it and do not.
  const struct {
    uint32_t flags;
    bool split;
  } cases[] = {{0x80, true}, {0xFF, true},  {0x180, true},
               {0, false},   {0x7F, false}, {0x100, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetVM30(c.flags, 1, &ports)->SplitNozzles, c.split) << c.flags;
    EXPECT_EQ(GetDriver25(c.flags, 1, &ports, 1, 2, 3, 4, 5)->SplitNozzles, c.split) << c.flags;
  }
}

TEST(Factory, NewDriverHasEveryTableAtItsDefault) {
  ScriptedPortManager ports;
  // The five trailing arguments are all ones to show that they change none of the defaults checked
  // below.
  TVM30* d = GetDriver25(0, 0x1234, &ports, ~0u, ~0u, ~0u, ~0u, ~0u);
  EXPECT_EQ(d->PortManager, &ports);
  EXPECT_EQ(d->Operations, &kVM30Operations);
  EXPECT_EQ(toolkit::Application::Handle(), 0x1234u);
  for (int32_t line = 1; line <= kLines; ++line) {
    EXPECT_EQ(d->Operations->GetLinkStatus(*d, line), 1);
    EXPECT_EQ(d->DispState[line], 0xC0);
    EXPECT_EQ(d->SelNozzle[line], 1);
    EXPECT_EQ(d->PollSkips[line], 0);
    for (int32_t slot = 1; slot <= kPriceSlots; ++slot) EXPECT_EQ(d->PriceOf(line, slot), 0);
    // A successful try_lock leaves the lock held, hence the unlock that follows.
    EXPECT_TRUE(d->LineLock[line].try_lock());
    d->LineLock[line].unlock();
  }
}

TEST(Factory, DriversAreIndependentAndTheNewestIsCurrent) {
  ScriptedPortManager ports1, ports2;
  TVM30* first = GetVM30(0, 0x10, &ports1);
  EXPECT_EQ(CurrentDriver.load(), first);
  TVM30* second = GetDriver25(0x80, 0x20, &ports2, 0, 0, 0, 0, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(CurrentDriver.load(), second);
  // Drivers form a chain from newest to oldest; creating the second neither replaces nor resets
  // the first.
  EXPECT_EQ(second->Older, first);
  EXPECT_EQ(toolkit::Application::Handle(), 0x20u);
  first->Operations->SetLinkStatus(*first, 4, 3);
  // Written in the first driver only. Reading 0 from the same line and slot of the second shows
  // that the price tables are not shared.
  first->PriceOf(4, 2) = 4560;
  EXPECT_EQ(second->Operations->GetLinkStatus(*second, 4), 1);
  EXPECT_EQ(second->PriceOf(4, 2), 0);
  EXPECT_FALSE(first->SplitNozzles);
  EXPECT_EQ(second->PortManager, &ports2);
}

using SimpleEntries = DriverTest;

TEST_F(SimpleEntries, Reserved0RaisesTheNotImplementedError) {
  EXPECT_THROW(ops().Reserved0(driver()), EAbstractError);
  EXPECT_TRUE(ports.Calls().empty());
}

TEST_F(SimpleEntries, GetNameWritesExactly23Bytes) {
  uint8_t area[256];
  // The 0xFF fill makes stray writes visible. The text is one length byte, 22, and 22 characters
  // with no terminator, so byte 23 must still be 0xFF.
  std::memset(area, 0xFF, sizeof area);
  ops().GetName(driver(), area);
  EXPECT_EQ(area[0], 22);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 1), 22),
            "v2.50#\xCF\xF0\xEE\xF2\xEE\xEA\xEE\xEB Dravink");
  for (int i = 23; i < 256; ++i) ASSERT_EQ(area[i], 0xFF) << i;
}

TEST_F(SimpleEntries, SetLinkStatusStoresTheLowByteOfOneLine) {
  // 0x102 is 258; only its low byte, 2, is kept.
  ops().SetLinkStatus(driver(), 5, 0x102);
  EXPECT_EQ(ops().GetLinkStatus(driver(), 5), 2);
  ops().SetLinkStatus(driver(), 6, 3);
  EXPECT_EQ(ops().GetLinkStatus(driver(), 6), 3);
  for (int32_t line = 1; line <= kLines; ++line) {
    if (line != 5 && line != 6) {
      EXPECT_EQ(ops().GetLinkStatus(driver(), line), 1) << line;
    }
  }
  ops().SetLinkStatus(driver(), 7, 0);  // any value is accepted
  EXPECT_EQ(ops().GetLinkStatus(driver(), 7), 0);
  EXPECT_TRUE(ports.Calls().empty());
}

TEST_F(SimpleEntries, GetParamAnswersItsTable) {
  const struct {
    int32_t no;
    bool result;
    int32_t value;
  } cases[] = {{0, false, -7}, {1, true, 1},    {2, true, 0},          {3, true, 1},
               {4, true, 1},   {5, true, 1},    {6, true, 0},          {7, true, 1200},
               {8, false, -7}, {-1, false, -7}, {INT32_MIN, false, -7}};
  for (const auto& c : cases) {
    // A value no parameter has, so a refused number is seen to leave the output as it was.
    int32_t value = -7;
    EXPECT_EQ(ops().GetParam(driver(), c.no, value), c.result) << c.no;
    EXPECT_EQ(value, c.value) << c.no;
  }
}

TEST_F(SimpleEntries, EntriesThatDoNothingTouchNothing) {
  driver().LineLock[1].lock();
  ops().Nop5(driver(), 1);
  ops().Nop8(driver(), 1, 1, 1, 1, 1, 1, 1);
  ops().Nop12(driver(), -1, 0, 33);
  ops().Nop17(driver(), 1, 2, 3);
  ops().Nop18(driver(), 1, 2, 3, 4);
  driver().LineLock[1].unlock();
  EXPECT_TRUE(ports.Calls().empty());
  TVM30 fresh(0, &ports, pause, kVM30Operations);
  // Compares the bytes from Prices through SplitNozzles with those of a driver that had no calls;
  // the + 1 takes in SplitNozzles itself.
  EXPECT_EQ(std::memcmp(&driver().Prices, &fresh.Prices,
                        offsetof(TVM30, SplitNozzles) + 1 - offsetof(TVM30, Prices)),
            0);
}

TEST_F(SimpleEntries, LinesOutsideTheTablesAreNeverIndexed) {
  for (int32_t line : {0, 33, -1, 1000, INT32_MIN, INT32_MAX}) {
    ops().SetLinkStatus(driver(), line, 2);
    EXPECT_EQ(ops().GetLinkStatus(driver(), line), 3) << line;
  }
  for (int32_t line = 1; line <= kLines; ++line) EXPECT_EQ(Link(line), 1);
}

}  // namespace
}  // namespace dravink
