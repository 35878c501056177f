// start and stop as the state after them shows them: start names the nozzle
// the dispenser's state names (the G request carries none) and warns when
// --nozzle named another; a start waiting for its nozzle is a start, and a
// stop that leaves a dose held is no stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "process.h"
#include "pty.h"
#include "support/scripted_port_manager.h"

namespace dravink::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string LastLine(const std::string& out) {
  const std::size_t end = out.find_last_not_of('\n');
  return out.substr(out.rfind('\n', end) + 1, end - out.rfind('\n', end));
}

TEST(Start, NamesTheNozzleOfTheDispensersState) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string start;  // the start's record
    bool warned;
  } cases[] = {
      // The dose on nozzle 4, lifted: fuelling on it whatever --nozzle said.
      {{"--price", "4=10", "shell"},
       "lift 4\npreset --nozzle 4 --volume 5\nstart --nozzle 5\n",
       "start:  nozzle 4  code 0xD4: fuelling on nozzle 4  link 1 (good)",
       true},
      // Waiting for nozzle 4 (class 0xE8): started, on the dose's nozzle.
      {{"--json", "--price", "4=10", "shell"},
       "preset --nozzle 4 --volume 5\nstart --nozzle 5\n",
       "{\"command\":\"start\",\"simulator\":true,\"nozzle\":4,\"warning\":\"--nozzle 5 was "
       "named, but the dose is on nozzle 4: the start request carries no nozzle, and the "
       "dispenser started the dose it took\",\"code\":236,\"state\":\"started, fuelling begins "
       "when nozzle 4 is lifted\",\"link\":1,\"valid\":true}",
       true},
      // No --nozzle: the dose's nozzle, not the one the driver selected.
      {{"--json", "--price", "2=10", "shell"},
       "preset --nozzle 2 --volume 5\nselect 1\nstart\n",
       "{\"command\":\"start\",\"simulator\":true,\"nozzle\":2,\"code\":234,\"state\":\"started, "
       "fuelling begins when nozzle 2 is lifted\",\"link\":1,\"valid\":true}",
       false},
      {{"--price", "3=10", "shell"},
       "preset --nozzle 3 --volume 5\nstart --nozzle 3\n",
       "start:  nozzle 3  code 0xEB: started, fuelling begins when nozzle 3 is lifted  link 1 "
       "(good)",
       false},
      // Nothing started: the state names no nozzle, and none is claimed.
      {{"start"}, "", "start:  nozzle --  code 0xC0: free  link 1 (good)", false},
  };
  for (const auto& c : cases) {
    const Output o = RunProgram(DRAVINK_PROGRAM, c.args, c.input);
    EXPECT_EQ(LastLine(o.out), c.start) << c.input;
    EXPECT_EQ(o.status, c.args[0] == "start" ? 1 : 0) << c.input << o.err;
    if (c.warned)
      EXPECT_THAT(o.err, HasSubstr("start: warning: --nozzle 5 was named, but the dose is on "
                                   "nozzle 4"))
          << c.input;
    else
      EXPECT_THAT(o.err, Not(HasSubstr("warning"))) << c.input;
  }
}

// A dispenser that answers the stop, then shows a dose still held (status
// "3", 0xC8): the stop is not done.
TEST(Stop, ADoseStillHeldIsNoStop) {
  Pty line;
  std::thread dispenser([&] {
    if (line.Read(5) == Framed("01B")) line.Write(Framed("01B30"));
    if (line.Read(5) == Framed("01S")) line.Write(Framed("01S30"));
  });
  const Output o = RunProgram(DRAVINK_PROGRAM, {"--device", "1=" + line.path(), "stop"});
  dispenser.join();
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("stop: sent, but the dispenser did not stop: its state after it is "
                               "0xC8 (dose taken, waiting for start), which still fuels or holds "
                               "a dose"));
}

}  // namespace
}  // namespace dravink::testing
