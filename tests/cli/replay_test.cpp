// The recordings of tests/replay/, made with dravink --trace-file against
// dravink-sim and its faults, played by dravink-sim --replay to the driver
// in dravink: the same figures, states and link statuses come out again, and
// a driver that asks otherwise makes the replay fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace {

using dravink::testing::Background;
using dravink::testing::Output;
using dravink::testing::RunProgram;
using ::testing::HasSubstr;
using ::testing::Not;

// A default Replayed stands for a replay that never got going: replay stays -1, which no test
// accepts as an exit status.
struct Replayed {
  Output host;      // dravink
  int replay = -1;  // dravink-sim's exit status
  std::string report;
};

// Starts the simulator on one recording in the background, runs dravink against it to the end,
// then collects the simulator's verdict. input is what dravink reads from its standard input;
// timing adds the switch that makes the simulator keep the recorded delays.
Replayed Replay(const std::string& recording, const std::vector<std::string>& host,
                const std::string& input = {}, bool timing = false) {
  std::vector<std::string> args = {"--pty", "--replay",
                                   std::string(DRAVINK_REPLAY_DIR) + "/" + recording};
  if (timing) args.push_back("--replay-timing");
  Background sim(DRAVINK_SIM_PROGRAM, args);
  const std::string head = sim.WaitFor("replaying");
  Replayed r;
  // Without a complete first line there is no device path to pass on, so dravink is not started
  // and the caller's check of replay fails on -1.
  if (head.find('\n') == std::string::npos) return r;
  std::vector<std::string> hostArgs = {"--device", "1=" + head.substr(0, head.find('\n'))};
  hostArgs.insert(hostArgs.end(), host.begin(), host.end());
  r.host = RunProgram(DRAVINK_PROGRAM, hostArgs, input);
  // Only after dravink has ended, since the simulator needs its requests to get through the
  // recording.
  r.replay = sim.Wait();
  // The space after the word matters: "replaying" from the opening lines does not match it, so
  // this waits for the closing report.
  r.report = sim.WaitFor("replay ", 100);
  return r;
}

// One shell command per line. The figures expected below follow from it: 1.00 at 45.60 costs
// 45.60, and the reading on the way, 0.23, costs 10.488, shown as 10.49.
const char* const kFuelling =
    "state\nprice 2 45.60\npreset --nozzle 2 --volume 1.00\nstart\ncurrent\nresult\ntotal 2\n";

TEST(Replay, AFuellingGivesItsFiguresAgain) {
  const Replayed r = Replay("fuelling.trace", {"shell"}, kFuelling);
  EXPECT_EQ(r.host.status, 0) << r.host.out << r.host.err;
  EXPECT_THAT(r.host.out, HasSubstr("state:  code 0xC0: free  link 1 (good)"));
  EXPECT_THAT(r.host.out, HasSubstr("preset:  nozzle 2  volume 1.00  price 45.60  sent yes  code "
                                    "0xC8: dose taken, waiting for start  link 1 (good)"));
  EXPECT_THAT(r.host.out,
              HasSubstr("start:  nozzle 2  code 0xD2: fuelling on nozzle 2  link 1 (good)"));
  // The driver's cap (45.60 x the L reply's 0.23) beside the R reply's own money.
  EXPECT_THAT(
      r.host.out,
      HasSubstr("current:  volume 0.23  money 10.49  dispenser_money 10.94  link 1 (good)"));
  EXPECT_THAT(r.host.out, HasSubstr("result:  volume 1.00  money 45.60  link 1 (good)"));
  EXPECT_THAT(r.host.out, HasSubstr("total:  nozzle 2  total 1.00  link 1 (good)"));
  EXPECT_EQ(r.replay, 0) << r.report;
  EXPECT_THAT(r.report, HasSubstr("13 of 13 exchanges played, every request as recorded"));
}

struct Case {
  const char* recording;
  std::vector<std::string> host;
  int status;         // dravink's
  const char* shown;  // on its stdout
};

TEST(Replay, EachRecordedFaultComesBackAsTheDriverSawIt) {
  // A bad check byte and silence both end dravink with status 3; only the link status in the
  // output, 3 or 2, tells them apart.
  const Case cases[] = {
      // A fuelling over and its nozzle hung: status 9, which the driver acknowledges with N.
      {"handshake.trace", {"state"}, 0, "state:  code 0xC0: free  link 1 (good)"},
      // 150 ms late, within the time-out.
      {"late.trace", {"state"}, 0, "state:  code 0xC0: free  link 1 (good)"},
      {"check.trace", {"state"}, 3, "state:  code --  link 3 (exchange error)"},
      {"silent.trace", {"state"}, 3, "state:  code --  link 2 (no answer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording);
    const Replayed r = Replay(c.recording, c.host);
    EXPECT_EQ(r.host.status, c.status) << r.host.out << r.host.err;
    EXPECT_THAT(r.host.out, HasSubstr(c.shown));
    // The replay succeeds even where dravink reports a fault, because the fault lies in the
    // recorded reply and the request was still the recorded one.
    EXPECT_EQ(r.replay, 0) << r.report;
    EXPECT_THAT(r.report, HasSubstr("every request as recorded"));
  }
}

// The same recording is played twice with a time-out of 100 ms. With its timing kept, the reply
// comes after 150 ms and is missed; without it, the reply is in time.
TEST(Replay, TheRecordedLatencyOutlastsAShorterTimeOut) {
  const Replayed timed = Replay("late.trace", {"--timeout", "100", "state"}, {}, true);
  EXPECT_THAT(timed.host.out, HasSubstr("link 2 (no answer)"));
  EXPECT_EQ(timed.replay, 0) << timed.report;
  const Replayed fast = Replay("late.trace", {"--timeout", "100", "state"});
  EXPECT_THAT(fast.host.out, HasSubstr("state:  code 0xC0: free  link 1 (good)"));
}

TEST(Replay, ADriverThatAsksOtherwiseFailsTheReplay) {
  std::string input = kFuelling;
  // The first "45.60" is the one in the price command, so the script differs from the recorded
  // session in the price alone.
  input.replace(input.find("45.60"), 5, "45.70");
  const Replayed r = Replay("fuelling.trace", {"shell"}, input);
  // Answered as recorded all the same: the fuelling goes on and only the request differs.
  EXPECT_THAT(r.host.out, HasSubstr("result:  volume 1.00  money 45.60  link 1 (good)"));
  EXPECT_EQ(r.replay, 1);
  EXPECT_THAT(r.report, HasSubstr("1 differed:"));
  // The two frames differ in the last price digits, 4560 against 4570, and so in the check byte:
  // 36 becoming 37 flips the lowest bit, which turns 63 into 62.
  EXPECT_THAT(r.report,
              HasSubstr("request 3 (line 8): recorded 02 30 31 56 32 3B 30 30 30 31 30 30 3B 34 "
                        "35 36 30 63, received 02 30 31 56 32 3B 30 30 30 31 30 30 3B 34 35 37 30 "
                        "62"));
  EXPECT_THAT(r.report, Not(HasSubstr("never came")));
}

}  // namespace
