#include "ui/init_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "commands/messages.h"
#include "support/driver_fixture.h"
#include "support/recorder_toolkit.h"
#include "table/vm30_table.h"

namespace dravink::ui {
namespace {

using testing::DriverTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::RecorderControls;
using testing::Reply;

class InitDialogTest : public DriverTest {
 protected:
  void SetUp() override { CurrentDriver = &driver(); }
  void TearDown() override { CurrentDriver = nullptr; }

  // The replies of one nozzle's full sequence on a free dispenser.
  void FreeNozzle() {
    Status('1', '0');
    ports.Answer("01V10");
    Status('1', '0');
    ports.Answer("01B10");
  }
  static std::vector<std::string> NozzleRequests(int i) {
    return {"01S", "01V" + std::to_string(i) + ";000000;0000", "01S", "01B"};
  }
  void Run(int32_t item = 0) {
    TInitTrkFrm form(controls);
    form.FormCreate();
    EXPECT_EQ(controls.index, 0);
    controls.index = item;
    form.ProgButtonClick();
  }

  // A split-mode run on a free dispenser, on a line with nozzle 3 selected
  // and a stored state of no nozzle: the first GetState answers from that
  // state, and the run goes ahead. Each GetState polls only where split mode
  // says so; nothing else is sent.
  void RunsFromTheStoredState() {
    ports.ClearCalls();
    for (int i = 0; i < 16; ++i) ports.Answer("01S10");
    Run();
    EXPECT_TRUE(controls.messages.empty());
    EXPECT_EQ(controls.progress.back(), 100);
    EXPECT_THAT(ports.Payloads(),
                ElementsAre("01V1;000000;0000", "01S", "01B", "01S", "01V2;000000;0000", "01B",
                            "01V3;000000;0000", "01B", "01V4;000000;0000", "01S", "01B"));
  }

  RecorderControls controls;
};

TEST_F(InitDialogTest, FullRunOnAFreeDispenser) {
  for (int i = 0; i < 4; ++i) FreeNozzle();
  Run();
  std::vector<std::string> expected;
  for (int i = 1; i <= 4; ++i) {
    const auto requests = NozzleRequests(i);
    expected.insert(expected.end(), requests.begin(), requests.end());
  }
  EXPECT_EQ(ports.Payloads(), expected);
  std::vector<int32_t> bar;
  for (int32_t p = 0; p <= 100; p += 5) bar.push_back(p);
  EXPECT_EQ(controls.progress, bar);
  EXPECT_TRUE(controls.messages.empty());
  // Per nozzle: poll 10, the dialog's 50, preset 1000, 50, poll 10, 50.
  const std::vector<uint32_t> nozzle = {10, 50, 1000, 50, 10, 50};
  std::vector<uint32_t> pauses;
  for (int i = 0; i < 4; ++i) pauses.insert(pauses.end(), nozzle.begin(), nozzle.end());
  EXPECT_EQ(pause.Pauses(), pauses);
  EXPECT_TRUE(LockFree(1));
}

TEST_F(InitDialogTest, StopsWithTheMessageChosenByTheLinkStatus) {
  // A reply whose check byte is wrong: the link status becomes 3.
  const auto wrongCheck = [](auto& p) {
    std::string reply = testing::Framed("01S10");
    reply.back() = static_cast<char>(reply.back() ^ 1);
    p.Script(Reply{reply});
  };
  const struct {
    const char* what;
    uint32_t flags;
    int nozzle;  // where the state is not free
    std::function<void(testing::ScriptedPortManager&)> reply;
    std::string_view message;
  } cases[] = {
      {"busy", 0, 1, [](auto& p) { p.Answer("01S30"); }, texts::kNotFree},
      {"no answer", 0, 3, [](auto& p) { p.NoAnswer(); }, texts::kNoAnswer},
      {"bad reply", 0, 2,
       [](auto& p) {
         p.Script(
             Reply{"\x03"
                   "01S10x"});
       },
       texts::kExchangeError},
      // Split mode reports a silent or garbled dispenser as free (0xC0).
      {"split, no answer", 0x80, 1, [](auto& p) { p.NoAnswer(); }, texts::kNoAnswer},
      {"split, wrong check byte", 0x80, 1, wrongCheck, texts::kExchangeError},
  };
  for (const auto& c : cases) {
    Flags(c.flags);
    CurrentDriver = &driver();
    ports.ClearCalls();
    controls = RecorderControls{};
    for (int i = 1; i < c.nozzle; ++i) FreeNozzle();
    c.reply(ports);
    Run();
    EXPECT_THAT(controls.messages, ElementsAre(std::string(c.message))) << c.what;
    EXPECT_THAT(controls.progressAtMessage, ElementsAre(25 * c.nozzle - 25)) << c.what;
    EXPECT_EQ(controls.progress.back(), 100) << c.what;
    std::vector<std::string> expected;
    for (int i = 1; i < c.nozzle; ++i) {
      const auto requests = NozzleRequests(i);
      expected.insert(expected.end(), requests.begin(), requests.end());
    }
    expected.push_back("01S");  // and nothing after it
    EXPECT_EQ(ports.Payloads(), expected) << c.what;
  }
}

// In split mode GetState may answer from the stored state without a poll:
// the link status of the host's earlier poll of a silent address is then not
// the dialog's dispenser's, and the run goes ahead on what was stored.
TEST_F(InitDialogTest, SplitModeGoesByTheDispenserItAskedNotAnEarlierSilentOne) {
  Flags(0x80);
  CurrentDriver = &driver();
  const OperationTable& ops = kVM30Operations;
  ops.SelectNozzle(driver(), 1, 3, 3);
  ports.NoAnswer();
  ops.PollStatus(driver(), 1, 3);
  ASSERT_EQ(ops.GetLinkStatus(driver(), 1), link::kStatusNoAnswer);
  RunsFromTheStoredState();
}

// Each poll that raised leaves PollSkips counted up; after 255 host calls the
// dialog's first GetState wraps it to 0 without a poll. It goes by what that
// GetState did, not by the count, and asks nothing more than before.
TEST_F(InitDialogTest, SplitModeGoesByWhetherItsGetStatePolledAfterTheCountWrapped) {
  Flags(0x80);
  CurrentDriver = &driver();
  const OperationTable& ops = kVM30Operations;
  ops.SelectNozzle(driver(), 1, 3, 3);
  // The first four answer from DispState; each later one polls, and the
  // transfer fails.
  for (int i = 0; i < 251; ++i) ports.Script(Reply{"", link::kStatusNoAnswer, 1});
  int raised = 0;
  for (int i = 0; i < 255; ++i) {
    TrkState state{};
    raised += !Raised([&] { ops.GetState(driver(), state, 1, 2, 4); }).empty();
  }
  ASSERT_EQ(raised, 251);
  ASSERT_EQ(driver().PollSkips[1], 255);
  ASSERT_NE(ops.GetLinkStatus(driver(), 1), link::kStatusGood);
  RunsFromTheStoredState();  // the first GetState wrapped the count and did not poll
}

TEST_F(InitDialogTest, BusyAtOnceShowsOnlyZeroThenHundred) {
  ports.Answer("01S30");
  Run();
  EXPECT_THAT(controls.progress, ElementsAre(0, 100));
}

TEST_F(InitDialogTest, ErrorLeavesTheClickWithTheLockFreeAndTheBarWhereItWas) {
  FreeNozzle();
  Status('1', '0');
  ports.Answer("01V10");
  Status('1', '0');
  ports.Script(Reply{"", 2, 1});  // the stop of nozzle 2 fails
  EXPECT_EQ(Raised([&] { Run(); }), messages::kStop);
  EXPECT_EQ(controls.progress.back(), 40);
  EXPECT_TRUE(LockFree(1));
}

TEST_F(InitDialogTest, EachItemRunsOnItsLineOnly) {
  for (int32_t item : {0, 3, 7}) {
    ports.ClearCalls();
    ports.Answer("01S30");
    Run(item);
    const int32_t line = 2 * item + 1;
    for (const auto& call : ports.Calls()) {
      if (call.op == testing::Op::MakeRequest || call.op == testing::Op::SetReplyCheck) {
        EXPECT_TRUE(call.args[0] == line || call.args[0] == line + 1) << item;
      }
    }
    EXPECT_EQ(ports.Calls().front().args[0], line + 1);  // SetReplyCheck of the receive channel
  }
  EXPECT_EQ(ComPortItem(7), "\xC1\xD1 Com-\xEF\xEE\xF0\xF2 15-16");
}

TEST_F(InitDialogTest, RunHoldsItsLineWhileOtherLinesGoAhead) {
  ports.Answer("01S30");
  std::future<void> sameLine, otherLine;
  bool sameWaited = false, otherWent = false;
  controls.onMessage = [&] {  // the run is inside its lock while the message is open
    Status('1', '0');
    Status('1', '0');
    sameLine = std::async(std::launch::async, [&] {
      TrkState s;
      ops().GetState(driver(), s, 1, 1, 0);
    });
    sameWaited = sameLine.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
    otherLine = std::async(std::launch::async, [&] {
      TrkState s;
      ops().GetState(driver(), s, 3, 1, 0);
    });
    otherWent = otherLine.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  Run();
  sameLine.get();
  EXPECT_TRUE(sameWaited);
  EXPECT_TRUE(otherWent);
}

TEST_F(InitDialogTest, RunWorksOnTheDriverCurrentAtTheClick) {
  testing::ScriptedPortManager otherPorts;
  TVM30 other(0, &otherPorts, pause, kVM30Operations);
  CurrentDriver = &other;
  otherPorts.Answer("01S30");
  Run();
  EXPECT_EQ(otherPorts.Payloads().size(), 1u);
  EXPECT_TRUE(ports.Calls().empty());
}

TEST(ErrorMessage, GetsAFullStopWhenItsLastByteSortsAboveTheStop) {
  const struct {
    std::string_view message;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"Abstract Error", "Abstract Error."},
      {"External exception E0484F53", "External exception E0484F53."},
      {"Stopped.", "Stopped."},
      {"a/", "a/."},  // 0x2F, just above
      {"a-", "a-"},   // 0x2D, just below
      {"a, ", "a, "},
      // Windows-1251 letters lie above 0x7F: compared unsigned, not as negative chars.
      {messages::kStop, std::string(messages::kStop) + "."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WithFullStop(c.message), c.shown) << ::testing::PrintToString(c.message);
}

}  // namespace
}  // namespace dravink::ui
