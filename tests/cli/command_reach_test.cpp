// What each command declares it takes, as the command line holds it to: the
// commands that take several lines and addresses (shell, ports) and those
// that take one dispenser though they drive none (demo, monitor, report);
// the demo, which names the built-in simulator itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process.h"

namespace dravink::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(CommandReach, SeveralDispensersOnlyWhereTheCommandTakesThem) {
  const std::vector<std::string> twoLines = {"--line", "1=1,2", "--line", "3"};
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string says;  // on stderr; empty: no refusal there
  } cases[] = {
      // The shell takes them all; its one-dispenser commands refuse them line by line.
      {{"shell"}, "watch --count 1 --interval 0\n", 0, ""},
      {{"shell"}, "state\n", 2, "error: state drives one dispenser"},
      {{"ports"}, "", 0, ""},
      {{"demo"}, "", 2, "demo drives one dispenser"},
      {{"monitor", "--tap", "/dev/null"}, "", 2, "monitor drives one dispenser"},
      {{"report", "none.trace"}, "", 2, "report drives one dispenser"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = twoLines;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output o = RunProgram(DRAVINK_PROGRAM, args, c.input);
    const std::string what = ::testing::PrintToString(c.args) + " " + c.input;
    EXPECT_EQ(o.status, c.status) << what << o.err;
    if (c.says.empty())
      EXPECT_THAT(o.err, Not(HasSubstr("drives one dispenser"))) << what;
    else
      EXPECT_THAT(o.err, HasSubstr(c.says)) << what;
  }
  // The shell's watch polls every dispenser of every line.
  const Output o = RunProgram(DRAVINK_PROGRAM, {"--line", "1=1,2", "--line", "3", "shell"},
                              "watch --count 1 --interval 0\n");
  for (const char* dispenser : {"line 1  addr 1 ", "line 1  addr 2 ", "line 3  addr 1 "})
    EXPECT_THAT(o.out, HasSubstr(dispenser)) << o.out;
}

TEST(CommandReach, TheDemoNamesTheSimulatorItself) {
  const Output demo = RunProgram(DRAVINK_PROGRAM, {"--flow", "1000", "demo"});
  EXPECT_EQ(demo.status, 0) << demo.err;
  EXPECT_THAT(demo.out, HasSubstr("on the built-in simulator"));
  EXPECT_THAT(demo.err, Not(HasSubstr("note: no --device given")));
  const Output shell = RunProgram(DRAVINK_PROGRAM, {"shell"}, "state\n");
  EXPECT_EQ(shell.status, 0) << shell.err;
  EXPECT_THAT(shell.err, HasSubstr("note: no --device given"));
}

}  // namespace
}  // namespace dravink::testing
