/*
 * Runs GetState and PollStatus from the operations table against a scripted port. A test queues
 * the dispenser's two status digits with Status, or a raw reply with Answer or Script, then calls
 * Ask. It checks the code handed back, what the driver stored for the line (DispState, SelNozzle,
 * PollSkips), and the requests and pauses that were recorded. Flags(0x80) turns on split mode,
 * where the answer also depends on the address asked for. The last test uses real pauses and a
 * clock instead of the fixture.
 */
#include "commands/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "commands/messages.h"
#include "support/driver_fixture.h"
#include "table/vm30_table.h"

namespace dravink::commands {
namespace {

using testing::DriverTest;
using ::testing::ElementsAre;
using testing::Op;
using testing::Reply;

class StateTest : public DriverTest {
 protected:
  TrkState Ask(int32_t line, int32_t addr) {
    TrkState state;
    // The fill pattern makes a byte that GetState should have left alone show up as changed, so
    // each test that goes through Ask also checks the reserved bytes.
    std::memset(&state, 0xAB, sizeof state);
    ops().GetState(driver(), state, line, addr, 4);
    for (uint8_t byte : state.Reserved) EXPECT_EQ(byte, 0xAB);  // bytes 2 to 13 are the caller's
    return state;
  }
  void ExpectRaisesState(const std::function<void()>& op) {
    EXPECT_EQ(Raised(op), messages::kState);
  }
};

TEST_F(StateTest, EveryStatusMapsToItsCode) {
  // The first digit picks a base and the second is added only where the status carries a nozzle:
  // "42" gives 0xE8 + 2 = 0xEA, while "35" gives plain 0xC8 and "86" plain 0xD0. Statuses 5 and 7
  // share the base 0xD0.
  const struct {
    char c, n;
    uint8_t code;
  } cases[] = {
      {'1', '3', 0xC0}, {'2', '3', 0xE3}, {'2', '0', 0xE0}, {'3', '5', 0xC8},
      {'4', '2', 0xEA}, {'5', '4', 0xD4}, {'7', '4', 0xD4}, {'5', '0', 0xD0},
      {'6', '1', 0xD9}, {'6', '7', 0xDF}, {'8', '6', 0xD0}, {'4', '7', 0xEF},
  };
  for (const auto& c : cases) {
    Status(c.c, c.n);
    const TrkState state = Ask(1, 1);
    EXPECT_EQ(state.StateCode, c.code) << c.c << c.n;
    // The nozzle is the low three bits of the code: 0xEA gives 2, and 0xC8 gives 0.
    EXPECT_EQ(state.StateNozzle, c.code & 7) << c.c << c.n;
    EXPECT_EQ(driver().DispState[1], c.code);
  }
  // One S request per call, nothing else, and a 10 ms pause after each.
  EXPECT_EQ(ports.Payloads(), std::vector<std::string>(std::size(cases), "01S"));
  // The last byte is the XOR of the address digits and the letter, without the leading 0x02: 0x30
  // ^ 0x31 ^ 0x53 = 0x52.
  EXPECT_EQ(ports.Frames().front(), "\x02\x30\x31\x53\x52");
  EXPECT_EQ(pause.Pauses(), std::vector<uint32_t>(std::size(cases), 10));
}

TEST_F(StateTest, UnknownStatusKeepsThePreviousCode) {
  Status('2', '2');
  Ask(1, 1);
  // ':' is the character right after '9', so it catches a digit range that is one too wide. Digit
  // 3 differs from the stored nozzle 2, so a partly decoded reply would show.
  for (char c : {'0', 'A', ':'}) {
    Status(c, '3');
    EXPECT_EQ(Ask(1, 1).StateCode, 0xE2) << c;
    EXPECT_EQ(driver().SelNozzle[1], 1);
  }
}

// Digit 8 does not fit in three bits: 0xD0 + 8 would be 0xD8, the base of status 6. The reply
// therefore counts as bad, with link status 3, and the stored code stays.
TEST_F(StateTest, NozzleDigitBeyondTheCodeBitsDoesNotDecode) {
  Status('2', '2');
  Ask(1, 1);
  Status('5', '8');
  EXPECT_EQ(Ask(1, 1).StateCode, kStateUnknown);
  EXPECT_EQ(Link(1), 3);
  EXPECT_EQ(driver().DispState[1], 0xE2);
  Status('1', '9');  // status "1" ignores its digit
  EXPECT_EQ(Ask(1, 1).StateCode, 0xC0);
  EXPECT_EQ(Link(1), 1);
}

TEST_F(StateTest, Status9IsAnsweredWithNAndClearsTheSelectedNozzle) {
  driver().DispState[1] = 0xD3;
  driver().SelNozzle[1] = 3;
  Status('9', '3');
  ports.Answer("01N10");
  const TrkState state = Ask(1, 1);
  EXPECT_EQ(state.StateCode, 0xC0);
  EXPECT_EQ(state.StateNozzle, 0);
  EXPECT_THAT(ports.Payloads(), ElementsAre("01S", "01N"));
  EXPECT_EQ(ports.Frames()[1], "\x02\x30\x31\x4E\x4F");
  // Both waits follow the N exchange. When N fails, as in the next test, none is recorded.
  EXPECT_THAT(pause.Pauses(), ElementsAre(1300, 10));
  EXPECT_EQ(driver().SelNozzle[1], 0);
  EXPECT_EQ(driver().DispState[1], 0xC0);
}

// The selected nozzle is cleared only once N has gone through, so a failure leaves 3 in place
// while the free code already stands. The line's lock must be released on the way out.
TEST_F(StateTest, FailedNRequestRaisesAfterTheCodeIsSet) {
  driver().SelNozzle[1] = 3;
  Status('9', '3');
  ports.Script(Reply{"", 2, 5});  // Transfer fails
  ExpectRaisesState([&] { Ask(1, 1); });
  EXPECT_EQ(driver().DispState[1], 0xC0);
  EXPECT_EQ(driver().SelNozzle[1], 3);
  EXPECT_TRUE(pause.Pauses().empty());
  EXPECT_EQ(driver().PollSkips[1], 1);
  EXPECT_TRUE(LockFree(1));
}

TEST_F(StateTest, FailedSRequestRaisesAndChangesNothing) {
  driver().DispState[2] = 0xE1;
  // The unary plus turns each lambda into a plain function pointer. Without it the two have
  // different types and the braced list cannot be deduced.
  for (auto fail : {+[](testing::ScriptedPortManager& p) {
                      p.Script(Reply{"", 1, 9});
                    },
                    +[](testing::ScriptedPortManager& p) {
                      // The code must not be 0 here, because a raised transfer whose code reads 0
                      // counts as success.
                      p.SetErrorCode(2, 1);
                      p.RaiseAt(Op::Transfer);
                    }}) {
    fail(ports);
    TrkState state;
    std::memset(&state, 0x55, sizeof state);
    ExpectRaisesState([&] { ops().GetState(driver(), state, 2, 1, 0); });
    EXPECT_EQ(state.StateCode, 0x5555);  // not written
    EXPECT_EQ(driver().DispState[2], 0xE1);
    EXPECT_TRUE(LockFree(2));
  }
  // Each of the two failed calls counts as a skipped poll.
  EXPECT_EQ(driver().PollSkips[2], 2);
  EXPECT_TRUE(pause.Pauses().empty());
}

TEST_F(StateTest, ReplyNotGoodLeavesTheCodeAndReportsUnknown) {
  driver().DispState[1] = 0xE2;
  ports.NoAnswer();
  const TrkState state = Ask(1, 1);
  EXPECT_EQ(Link(1), 2);
  EXPECT_EQ(state.StateCode, kStateUnknown);            // never mistaken for a free dispenser
  ports.Script(Reply{"\x02\x30\x31\x53\x31\x30\x7F"});  // bad check byte
  Ask(1, 1);
  EXPECT_EQ(Link(1), 3);
  EXPECT_EQ(driver().DispState[1], 0xE2);
  // A missing or bad reply still gets the pause after the request; only a raised error goes
  // without it.
  EXPECT_THAT(pause.Pauses(), ElementsAre(10, 10));
}

// A transfer error whose code reads 0 counts as success with the earlier
// status; nothing arrived, so the code stands, whatever a previous poll left
// in memory.
TEST_F(StateTest, ErrorReadAsSuccessDecodesNoEarlierReply) {
  Status('2', '1');
  Ask(1, 1);
  // The earlier reply decodes to 0xE1, so storing a different code by hand shows which of the two
  // the next call reports.
  driver().DispState[1] = 0xC8;
  ports.RaiseAt(Op::Transfer);
  EXPECT_EQ(Ask(1, 1).StateCode, 0xC8);
  EXPECT_EQ(Link(1), 1);
  EXPECT_THAT(ports.Payloads(), ElementsAre("01S", "01S"));
}

TEST_F(StateTest, AddressDigitsAndLimits) {
  for (int32_t addr : {0, 5, 42, 99}) {
    ports.ClearCalls();
    Status('1', '0');
    Ask(7, addr);
    EXPECT_EQ(ports.Payloads().at(0),
              (std::string{char('0' + addr / 10), char('0' + addr % 10), 'S'}));
  }
  // With the record emptied first, the last check proves that a bad line or address is refused
  // before the port is touched.
  ports.ClearCalls();
  for (int32_t addr : {-1, 100, 1000}) ExpectRaisesState([&] { Ask(1, addr); });
  for (int32_t line : {0, 33, -1, 1000}) {
    ExpectRaisesState([&] { Ask(line, 1); });
    ExpectRaisesState([&] { ops().PollStatus(driver(), line, 1); });
  }
  EXPECT_TRUE(ports.Calls().empty());
}

TEST_F(StateTest, SplitModeExamples) {
  Flags(0x80);
  // A poll happens when the address is the selected nozzle or the stored code's nozzle, or when
  // four calls have been skipped. Address 3 against 0xE2 with nozzle 2 selected is told 0xC0
  // unasked. Address 2 after four skips is polled, and "22" comes back as 0xE1.
  const struct {
    uint8_t state, selected, skips;
    int32_t addr;
    const char* reply;  // nullptr: no poll
    uint16_t code, nozzle;
  } rows[] = {
      {0xE2, 2, 0, 2, "22", 0xE1, 1},
      {0xE2, 2, 0, 3, nullptr, 0xC0, 0},
      {0xC0, 3, 0, 3, "80", 0xD0, 0},
      {0xD0, 3, 1, 1, nullptr, 0xC0, 0},
      {0xC0, 1, 4, 2, "22", 0xE1, 1},
      // 0xC8 and 0xD8, like 0xD0, are told only to the selected nozzle.
      {0xC0, 3, 0, 3, "30", 0xC8, 0},
      {0xC0, 3, 0, 3, "60", 0xD8, 0},
      {0xC0, 3, 4, 2, "30", 0xC0, 0},
      {0xC0, 3, 4, 2, "60", 0xC0, 0},
      // Polled because the stored code's nozzle is the address, not selected.
      {0xE2, 1, 0, 2, "23", 0xC0, 0},
  };
  for (const auto& row : rows) {
    ports.ClearCalls();
    driver().DispState[1] = row.state;
    driver().SelNozzle[1] = row.selected;
    driver().PollSkips[1] = row.skips;
    if (row.reply) Status(row.reply[0], row.reply[1]);
    const TrkState state = Ask(1, row.addr);
    EXPECT_EQ(ports.Payloads().size(), row.reply ? 1u : 0u) << row.addr;
    EXPECT_EQ(state.StateCode, row.code) << row.addr;
    EXPECT_EQ(state.StateNozzle, row.nozzle) << row.addr;
    // A poll resets the counter; a call answered without one adds to it.
    EXPECT_EQ(driver().PollSkips[1], row.reply ? 0 : row.skips + 1);
  }
}

TEST_F(StateTest, SplitModePollsAtLeastOnEveryFifthCall) {
  Flags(0x80);
  driver().DispState[1] = 0xE2;
  driver().SelNozzle[1] = 2;
  Status('2', '2');
  Ask(1, 2);  // a poll
  // These four calls take PollSkips from 0 to 4, and the next call for the same address must poll.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Ask(1, 4).StateCode, 0xC0);
  EXPECT_EQ(ports.Payloads().size(), 1u);
  Status('2', '2');
  Ask(1, 4);
  EXPECT_EQ(ports.Payloads().size(), 2u);
}

TEST_F(StateTest, SplitModeTellsTheClassToTheNozzleAsNozzle1) {
  Flags(0x80);
  const struct {
    char c, n;
    int32_t addr;
    uint16_t code;
  } cases[] = {{'2', '3', 3, 0xE1}, {'5', '5', 5, 0xD1}, {'4', '6', 6, 0xE9}, {'6', '2', 2, 0xD9}};
  for (const auto& c : cases) {
    // A count above the limit forces a poll whatever nozzle is stored or selected.
    driver().PollSkips[1] = 5;
    Status(c.c, c.n);
    const TrkState state = Ask(1, c.addr);
    EXPECT_EQ(state.StateCode, c.code) << c.c << c.n;
    EXPECT_EQ(state.StateNozzle, 1);
  }
}

TEST_F(StateTest, SplitModeTellsOtherAddressesFree) {
  Flags(0x80);
  for (uint8_t base : {0xE8, 0xD8}) {
    for (uint8_t n = 1; n <= 7; ++n) {
      for (int32_t addr = 0; addr <= 9; ++addr) {
        if (addr == n) continue;
        // The stored code and the queued reply name the same nozzle, so the answer must be 0xC0
        // whether it comes from memory or from a poll.
        driver().DispState[1] = static_cast<uint8_t>(base + n);
        driver().SelNozzle[1] = static_cast<uint8_t>(addr);  // even the selected nozzle
        Status(base == 0xE8 ? '4' : '6', static_cast<char>('0' + n));
        EXPECT_EQ(Ask(1, addr).StateCode, 0xC0) << int(base + n) << " " << addr;
      }
    }
  }
}

// Through GetState, address 1 would be told 0xC0 here, since the reply names nozzle 3. Mapping,
// skip counting and locking therefore all belong to GetState, and a direct caller gets the raw
// code.
TEST_F(StateTest, PollStatusCalledDirectlyIsNotMappedAndTakesNoLock) {
  Flags(0x80);
  Status('2', '3');
  driver().PollSkips[1] = 2;
  uint16_t code = 0;
  EXPECT_FALSE(WaitsForLock(1, [&] { code = ops().PollStatus(driver(), 1, 1); }));
  EXPECT_EQ(code, 0xE3);
  EXPECT_EQ(driver().PollSkips[1], 2);
}

TEST_F(StateTest, GetStateWaitsForTheLineAndPollsThroughTheTable) {
  Status('1', '0');
  EXPECT_TRUE(WaitsForLock(1, [&] { Ask(1, 1); }));
  // Static because the lambda below becomes a plain function pointer and so cannot capture a
  // local.
  static int polls;
  polls = 0;  // also on a repeated run
  OperationTable replaced = ops();
  // Only this entry differs from the real table, so 0xE4 can come back only if GetState calls
  // PollStatus through the driver's table.
  replaced.PollStatus = [](TVM30&, int32_t, int32_t) -> uint16_t { return ++polls, 0xE4; };
  driver().Operations = &replaced;
  EXPECT_EQ(Ask(1, 1).StateCode, 0xE4);
  EXPECT_EQ(polls, 1);
}

}  // namespace
}  // namespace dravink::commands

namespace dravink::commands {
namespace {

TEST(StatePause, RealPausesFollowTheStateAndTheNRequest) {
  testing::ScriptedPortManager ports;
  TVM30 driver(0, &ports, platform::SleepingPause(), kVM30Operations);
  ports.Answer("01S10");
  ports.Answer("01S93");
  ports.Answer("01N10");
  TrkState state;
  auto start = std::chrono::steady_clock::now();
  driver.Operations->GetState(driver, state, 1, 1, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  start = std::chrono::steady_clock::now();
  driver.Operations->GetState(driver, state, 1, 1, 0);
  // Status 9 costs 1300 ms for N plus the usual 10 ms. Only lower bounds are checked, as a sleep
  // may run long.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1310));
}

}  // namespace
}  // namespace dravink::commands
