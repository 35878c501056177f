/*
 * Checks the three ways the driver reads figures from a dispenser: running counters (requests L
 * and R), the result of a delivery (T) and the totalizer (C). Each test scripts the replies, calls
 * through the operation table, then compares the decoded values, the requests sent and the link
 * status. Digit fields count hundredths, so "000150" is 1.50. Two kinds of failure are kept apart:
 * a bad or missing reply only shows in the link status, while a failed exchange or an argument
 * outside the tables raises. Outputs start at odd values such as -1 or 7 to reveal whether they
 * were written.
 */
#include "commands/readings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "commands/messages.h"
#include "support/driver_fixture.h"

namespace dravink::commands {
namespace {

using testing::DriverTest;
using ::testing::ElementsAre;
using testing::Op;
using testing::Reply;

// Replies with their fields where the driver reads them (STX at 0).
std::string Counter(char letter, const std::string& digits) {  // 15 bytes, field 8..13
  // With the STX at 0, the address takes 1..2, the letter 3 and the zeros 4..7, which puts the
  // digits at 8..13 and the check byte at 14.
  return std::string("01") + letter + "0000" + digits;
}
std::string Result(const std::string& money, const std::string& volume) {  // 27, 8..13 and 15..20
  // Money comes before volume here. The five trailing zeros only bring the frame to its expected
  // 27 bytes; a different length would be refused before any field is decoded.
  return "01T0000" + money + ";" + volume + "00000";
}
std::string Total(const std::string& digits) {
  // The header stays "01C3;" even where a test asks another address or nozzle, since the total is
  // taken by position.
  return "01C3;" + digits;
}  // 16, field 6..14

class ReadingsTest : public DriverTest {
 protected:
  // The price is in hundredths too: 2000 is 20.00 per unit of volume.
  void SetUp() override { driver().PriceOf(1, 1) = 2000; }
  double Current(double& money) { return ops().ReadCurrent(driver(), 1, 1, money); }
  // Comparing the message tells the state error from the errors of other commands.
  bool RaisesState(const std::function<void()>& op) { return Raised(op) == messages::kState; }
};

// The money returned is the smaller of the R counter and volume times price. At 1.50 and 20.00 the
// limit is 30.00, so 31.00 is cut to 30.00 while 25.00 passes unchanged.
TEST_F(ReadingsTest, RunningMoneyIsCappedAtWhatTheVolumeCosts) {
  // The price sits on slot 1, where a cap that ignored the selected nozzle would find it.
  const struct {
    uint8_t selected;
    int32_t price;
    const char *l, *r;
    double volume, money;
  } cases[] = {
      {1, 2000, "000150", "003100", 1.50, 30.00},
      {1, 2000, "000150", "003000", 1.50, 30.00},
      {1, 2000, "000150", "002500", 1.50, 25.00},
      // 56.09 lies a fifth of a cent above the limit: the limit itself, not whole cents.
      {1, 4560, "000123", "005609", 1.23, 56.088},
      {1, -5, "000150", "003100", 1.50, 31.00},    // a negative price bounds nothing
      {0, 2000, "000150", "003100", 1.50, 31.00},  // after status "9": no price slot, no cap
      {7, 2000, "000150", "003100", 1.50, 31.00},
  };
  for (const auto& c : cases) {
    ports.ClearCalls();
    driver().SelNozzle[1] = c.selected;
    driver().PriceOf(1, 1) = c.price;
    ports.Answer(Counter('L', c.l));
    ports.Answer(Counter('R', c.r));
    double money = -1;
    EXPECT_DOUBLE_EQ(Current(money), c.volume) << c.l;
    EXPECT_DOUBLE_EQ(money, c.money)
        << c.l << " " << c.r << " at " << c.price << " on " << int(c.selected);
    EXPECT_THAT(ports.Payloads(), ElementsAre("01L", "01R"));
  }
  EXPECT_EQ(ports.Frames()[0], "\x02\x30\x31\x4C\x4D");
  EXPECT_EQ(ports.Frames()[1], "\x02\x30\x31\x52\x53");
  // One pause of 10 per reading, between the L and R exchanges; a reading that stops after L makes
  // none.
  EXPECT_EQ(pause.Pauses(), std::vector<uint32_t>(std::size(cases), 10));
}

// A price of zero is a real limit: 123.45 times 0 is 0, so even 0.01 is cut to 0. A negative price
// or a missing slot switches the cap off instead, and 31.00 stays.
TEST_F(ReadingsTest, CapUsesTheSelectedNozzlesPrice) {
  driver().SelNozzle[1] = 2;  // no price set: the money becomes 0
  ports.Answer(Counter('L', "012345"));
  ports.Answer(Counter('R', "000001"));
  double money;
  EXPECT_DOUBLE_EQ(Current(money), 123.45);
  EXPECT_EQ(money, 0);
  driver().SelNozzle[1] = 0;  // after status "9": no price slot, no cap
  ports.Answer(Counter('L', "000150"));
  ports.Answer(Counter('R', "003100"));
  Current(money);
  EXPECT_DOUBLE_EQ(money, 31.00);
  driver().SelNozzle[1] = 1;
  driver().PriceOf(1, 1) = -5;  // a negative price bounds nothing
  ports.Answer(Counter('L', "000150"));
  ports.Answer(Counter('R', "003100"));
  Current(money);
  EXPECT_DOUBLE_EQ(money, 31.00);
}

TEST_F(ReadingsTest, NoRAfterAnLReplyThatIsNotGood) {
  const std::function<void()> bad[] = {
      [&] { ports.NoAnswer(); },
      [&] { ports.Script(Reply{"\x03" + Counter('L', "000150").substr(1)}); },
      [&] { ports.Answer(Counter('L', "00O150")); },  // a letter O in the digits
  };
  // Silence gives 2. A malformed frame gives 3, and so does a well-framed reply whose digits do
  // not convert.
  const uint8_t link[] = {2, 3, 3};
  for (int i = 0; i < 3; ++i) {
    ports.ClearCalls();
    pause.Clear();
    bad[i]();
    double money = 7;
    Current(money);
    // Money comes from R alone, so the caller's value survives when R is never asked.
    EXPECT_EQ(money, 7) << i;
    EXPECT_EQ(Link(1), link[i]) << i;
    EXPECT_THAT(ports.Payloads(), ElementsAre("01L")) << i;
    EXPECT_TRUE(pause.Pauses().empty());
  }
}

TEST_F(ReadingsTest, RMoneyIsWrittenWhateverItsReplyButNotCapped) {
  ports.Answer(Counter('L', "000150"));
  ports.Answer(Counter('R', "0031x0"));
  double money = 7;
  Current(money);
  EXPECT_EQ(Link(1), 3);
  EXPECT_EQ(money, 0);  // written, and not to be used: the link status says so
}

TEST_F(ReadingsTest, FailedExchangeRaisesAndSendsNoMore) {
  double money = 7;
  ports.Script(Reply{"", 2, 1});
  EXPECT_TRUE(RaisesState([&] { Current(money); }));
  EXPECT_EQ(ports.Payloads().size(), 1u);
  ports.ClearCalls();
  ports.Answer(Counter('L', "000150"));
  // A nonzero code is needed here, because a transfer error whose code reads 0 would count as
  // success and nothing would be raised.
  ports.SetErrorCode(1, 9);
  // The second transfer is the R request, so the failure comes after the volume has been read but
  // before money is written.
  ports.RaiseAt(Op::Transfer, 2);
  EXPECT_TRUE(RaisesState([&] { Current(money); }));
  EXPECT_EQ(money, 7);
  EXPECT_TRUE(LockFree(1));
}

TEST_F(ReadingsTest, ResultReadsMoneyThenVolume) {
  ports.Answer(Result("001000", "000500"));
  double volume = -1, money = -1;
  ops().ReadResult(driver(), 1, 1, volume, money);
  EXPECT_DOUBLE_EQ(money, 10.00);
  EXPECT_DOUBLE_EQ(volume, 5.00);
  EXPECT_EQ(ports.Frames().at(0), "\x02\x30\x31\x54\x55");
  EXPECT_EQ(Link(1), 1);

  // The fields convert in order and the first bad one ends the decoding: a bad volume leaves the
  // money already written, a bad money leaves both outputs alone.
  const struct {
    std::string money, volume;
    double expectMoney, expectVolume;
  } partial[] = {{"001000", "00050A", 10.00, -1}, {"0010 0", "000500", -1, -1}};
  for (const auto& c : partial) {
    ports.Answer(Result(c.money, c.volume));
    volume = money = -1;
    ops().ReadResult(driver(), 1, 1, volume, money);
    EXPECT_EQ(Link(1), 3);
    EXPECT_EQ(money, c.expectMoney);
    EXPECT_EQ(volume, c.expectVolume);
  }
}

TEST_F(ReadingsTest, ResultSwitchesToRunningCountersWhileFuelling) {
  // The values sit on both sides of each edge: 0xD0 and 0xD6 still ask for T, 0xD1 and 0xD5
  // already use L and R.
  for (uint8_t state : {0xD0, 0xD1, 0xD3, 0xD5, 0xD6, 0xC0, 0xE1}) {
    ports.ClearCalls();
    // The choice rests on this stored state; ReadResult does not poll first, as the payloads below
    // show.
    driver().DispState[1] = state;
    const bool running = state >= 0xD1 && state <= 0xD5;
    if (running) {
      ports.Answer(Counter('L', "000150"));
      ports.Answer(Counter('R', "000300"));
    } else {
      ports.Answer(Result("000300", "000150"));
    }
    double volume = 0, money = 0;
    ops().ReadResult(driver(), 1, 1, volume, money);
    const std::vector<std::string> expected =
        running ? std::vector<std::string>{"01L", "01R"} : std::vector<std::string>{"01T"};
    EXPECT_EQ(ports.Payloads(), expected) << int(state);
    EXPECT_DOUBLE_EQ(volume, 1.50);
    EXPECT_DOUBLE_EQ(money, 3.00);
  }
}

TEST_F(ReadingsTest, ResultReachesTheRunningCountersThroughTheTable) {
  // Static because the table holds a plain function pointer, and a lambda that captures cannot
  // convert to one.
  static double* seen;
  seen = nullptr;
  OperationTable replaced = ops();
  replaced.ReadCurrent = [](TVM30&, int32_t, int32_t, double& money) {
    seen = &money;
    return 42.0;
  };
  driver().Operations = &replaced;
  driver().DispState[1] = 0xD2;
  double volume = 0, money = 0;
  ops().ReadResult(driver(), 1, 1, volume, money);
  EXPECT_EQ(volume, 42.0);
  EXPECT_EQ(seen, &money);  // the caller's money is passed on
  EXPECT_TRUE(ports.Calls().empty());
}

TEST_F(ReadingsTest, TotalizerWithItsNozzleDigit) {
  const struct {
    int32_t addr, nozzle;
    const char* payload;
    std::string field;
    double total;
  } cases[] = {{1, 3, "01C3", "999999999", 9999999.99},
               {5, 2, "05C5", "000012345", 123.45},
               {0, 9, "00C9", "000000000", 0}};
  for (const auto& c : cases) {
    ports.ClearCalls();
    ports.Answer(Total(c.field));
    double total = -1;
    // All bits set, so the zero expected below proves that ReadTotal writes this output even
    // though no reply field feeds it.
    uint64_t other = ~0ull;
    ops().ReadTotal(driver(), 1, c.addr, c.nozzle, total, other, 0, 0);
    EXPECT_EQ(ports.Payloads().at(0), c.payload);
    EXPECT_DOUBLE_EQ(total, c.total);
    EXPECT_EQ(other, 0u);
    if (c.addr == 1) {
      EXPECT_EQ(ports.Frames()[0], "\x02\x30\x31\x43\x33\x71");
    }
  }
}

TEST_F(ReadingsTest, TotalizerOutputsAreZeroOnEveryWayOut) {
  const std::function<void()> ways[] = {
      [&] { ports.Answer(Total("0000x0000")); },  // does not convert: link status 3
      [&] { ports.NoAnswer(); },
      [&] {
        ports.Script(Reply{"", 2, 1});
      },                                     // raises
      [&] { ports.RaiseAt(Op::Transfer); },  // error code 0: reads as success
  };
  for (const auto& way : ways) {
    way();
    double total = -1;
    uint64_t other = ~0ull;
    // Only one of the four ways raises; the zeros and the free lock must hold whether or not it
    // does.
    try {
      ops().ReadTotal(driver(), 1, 1, 3, total, other, 0, 0);
    } catch (const ESerialIO&) {
    }
    EXPECT_EQ(total, 0);
    EXPECT_EQ(other, 0u);
    EXPECT_TRUE(LockFree(1));
  }
  for (auto [line, addr, nozzle] : {std::tuple{0, 1, 1}, {1, 1, 10}, {1, 100, 1}, {33, 1, 1}}) {
    double total = -1;
    uint64_t other = ~0ull;
    EXPECT_TRUE(
        RaisesState([&] { ops().ReadTotal(driver(), line, addr, nozzle, total, other, 0, 0); }));
    EXPECT_EQ(total, 0);
    EXPECT_EQ(other, 0u);
  }
}

// The zeroing happens under the line lock: a caller blocked by another thread keeps its old values
// until its own turn comes.
TEST_F(ReadingsTest, TotalizerOutputsAreZeroedOnlyOnceTheLineIsFree) {
  ports.Answer(Total("000012345"));
  double total = 7;
  uint64_t other = ~0ull;
  const auto standing = [&] {  // the caller's values, while it waits
    EXPECT_EQ(total, 7);
    EXPECT_EQ(other, ~0ull);
  };
  EXPECT_TRUE(WaitsForLock(
      1, [&] { ops().ReadTotal(driver(), 1, 1, 1, total, other, 0, 0); }, standing));
  EXPECT_DOUBLE_EQ(total, 123.45);
  EXPECT_EQ(other, 0u);
}

// A transfer error whose code reads 0 counts as success with the earlier
// status; what the driver then decodes is what arrived, nothing: never the
// bytes a previous call left behind.
TEST_F(ReadingsTest, ErrorReadAsSuccessDecodesNoEarlierReply) {
  ports.Answer(Counter('L', "000150"));
  ports.Answer(Counter('R', "000300"));
  double money = 0;
  Current(money);
  // The status has to be 1 beforehand, or the 3 expected below could be left over from this first
  // reading.
  ASSERT_EQ(Link(1), 1);
  ports.RaiseAt(Op::Transfer);
  money = 7;
  EXPECT_EQ(Current(money), 0);
  EXPECT_EQ(Link(1), 3);  // the empty field does not convert: the host is told
  // The L field failed, so R was not asked and money was not touched.
  EXPECT_EQ(money, 7);
}

TEST_F(ReadingsTest, OutsideTheTablesNothingIsSent) {
  double volume = 0, money = 0;
  for (int32_t line : {0, 33, -1, 1000}) {
    EXPECT_TRUE(RaisesState([&] { ops().ReadCurrent(driver(), line, 1, money); }));
    EXPECT_TRUE(RaisesState([&] { ops().ReadResult(driver(), line, 1, volume, money); }));
  }
  EXPECT_TRUE(RaisesState([&] { ops().ReadResult(driver(), 1, 100, volume, money); }));
  // Stricter than counting payloads: the arguments are refused before the port manager is called
  // at all.
  EXPECT_TRUE(ports.Calls().empty());
}

TEST_F(ReadingsTest, ReadingsHoldTheLineLock) {
  ports.Answer(Counter('L', "000150"));
  ports.Answer(Counter('R', "000300"));
  double money = 0, volume = 0, total = 0;
  uint64_t other = 0;
  EXPECT_TRUE(WaitsForLock(1, [&] { Current(money); }));
  ports.Answer(Result("000300", "000150"));
  EXPECT_TRUE(WaitsForLock(1, [&] { ops().ReadResult(driver(), 1, 1, volume, money); }));
  ports.Answer(Total("000000001"));
  EXPECT_TRUE(WaitsForLock(1, [&] { ops().ReadTotal(driver(), 1, 1, 1, total, other, 0, 0); }));
}

}  // namespace
}  // namespace dravink::commands
