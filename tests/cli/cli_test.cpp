// dravink and dravink-sim as a user runs them: arguments, output, exit
// statuses, and the bytes on a real pseudo-terminal line between them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "process.h"
#include "pty.h"
#include "pty_link.h"
#include "support/scripted_port_manager.h"

namespace dravink::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

Output Dravink(const std::vector<std::string>& args, const std::string& input = {}) {
  return RunProgram(DRAVINK_PROGRAM, args, input);
}

// The records of scan and watch without their time, once each is found to
// carry one (UTC, to the millisecond); the other lines as they are.
std::string Untimed(const std::string& out) {
  static const std::regex timed(
      R"re((^(?:scan|watch):|"command":"(?:scan|watch)"(?:,"simulator":true)?)(  time |,"time":")\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"?)re");
  static const std::regex record(R"re(^(scan|watch):|^\{"command":"(scan|watch)")re");
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, record) && !std::regex_search(line, timed))
      ADD_FAILURE() << "no time: " << line;
    kept += std::regex_replace(line, timed, "$1", std::regex_constants::format_first_only) + "\n";
  }
  return kept;
}

// `state` as text and as JSON, run by run (the program with its device).
void ExpectState(const std::function<Output(std::vector<std::string>)>& run, int status,
                 const std::string& text, const std::string& json) {
  Output o = run({"state"});
  EXPECT_EQ(o.status, status) << o.err;
  EXPECT_EQ(o.out, text);
  o = run({"--json", "state"});
  EXPECT_EQ(o.status, status) << o.err;
  EXPECT_EQ(o.out, json);
}

TEST(CommandLine, BadInputIsRefusedBeforeAnythingIsSent) {
  Pty line;  // a device that records whatever reaches it
  const std::string device = "1=" + line.path();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"preset", "--nozzle", "7", "--volume", "1"}, 2, "--nozzle"},
      {{"preset", "--nozzle", "1", "--volume", "-1"}, 2, "--volume"},
      {{"preset", "--nozzle", "1", "--volume", "10000"}, 2, "--volume"},
      {{"preset", "--nozzle", "1", "--volume"}, 2, "--volume"},
      {{"preset", "--nozzle", "1"}, 2, "--volume LITRES or --money"},
      {{"preset", "--nozzle", "1", "--volume", "1", "--money", "1"}, 2, "excludes"},
      // A dose that would be sold at 0.00: no price given for its nozzle.
      {{"preset", "--nozzle", "2", "--volume", "1"}, 2, "nozzle 2 has no price"},
      {{"--price", "3=45.60", "preset", "--nozzle", "2", "--money", "1"},
       2,
       "nozzle 2 has no price"},
      {{"total", "0"}, 2, "NOZZLE"},
      {{"price", "2", "100"}, 2, "PRICE"},
      {{"--line", "33", "state"}, 2, "--line"},
      {{"--addr", "100", "state"}, 2, "--addr"},
      {{"--price", "7=1.5", "state"}, 2, "--price"},
      {{"--price", "2", "state"}, 2, "--price"},
      {{"--device", "1", "state"}, 2, "--device"},
      {{"--line", "3", "state"}, 2, "no device for channel 3"},
      {{"fly"}, 2, "fly"},
      {{}, 2, "a command"},
      // Only dravink.exe loads a Dravink.dll.
      {{"--module", "Dravink.dll", "state"}, 2, "--module: loads a Dravink.dll"},
      {{"scan", "--from", "5", "--to", "4"}, 2, "--from"},
      {{"scan", "--to", "100"}, 2, "--to"},
      {{"scan", "--from", "-1"}, 2, "--from"},
      {{"--line", "33", "scan"}, 2, "--line"},
      {{"--line", "3", "scan"}, 2, "no device for channel 3"},
      // Several dispensers: only watch takes them, scan takes lines.
      {{"--addr", "3,7", "state"}, 2, "state drives one dispenser"},
      {{"--line", "1=3,7", "preset", "--nozzle", "1", "--volume", "1"}, 2, "preset drives one"},
      {{"--line", "1", "--line", "3", "--device", "3=/dev/null", "init"}, 2, "init drives one"},
      {{"--addr", "3,7", "scan"}, 2, "give it no addresses"},
      {{"--line", "1=3", "scan"}, 2, "give it no addresses"},
      {{"--line", "1", "--line", "2", "watch"}, 2, "lines 1 and 2 share channel 2"},
      {{"--line", "1", "--line", "1", "watch"}, 2, "line 1 given twice"},
      {{"--addr", "3", "--addr", "3", "watch"}, 2, "address 3 given twice"},
      {{"--line", "1=3,x", "watch"}, 2, "\"x\" is not an address"},
      {{"--line", "1=", "watch"}, 2, "\"\" is not an address"},
      {{"--line", "1", "--line", "3", "watch"}, 2, "no device for channel 3"},
      // The driver takes the larger of address and nozzle: never another nozzle than named.
      {{"--addr", "7", "total", "2"}, 2, "at address 7 no nozzle 1 to 6 can be named"},
      {{"--addr", "4", "select", "2"}, 2, "nozzle 2 at address 4 would be nozzle 4"},
      {{"--addr", "4", "price", "3", "1"}, 2, "nozzle 3 at address 4 would be nozzle 4"},
      {{"--addr", "3", "start", "--nozzle", "2"}, 2, "nozzle 2 at address 3 would be nozzle 3"},
      {{"--addr", "5", "--price", "5=10", "preset", "--nozzle", "1", "--volume", "5"},
       2,
       "nozzle 1 at address 5 would be nozzle 5"},
      {{"--addr", "5", "--price", "1=10", "preset", "--nozzle", "5", "--volume", "5"},
       2,
       "--price: nozzle 1 at address 5 would be nozzle 5"},
      // Options checked as a whole.
      {{"--device", "1=/dev/null", "state"}, 2, "channel 1 given twice (" + line.path()},
      {{"--device", "5=/dev/null", "state"}, 2, "channel 5 is no channel of a --line"},
      {{"--line", "1", "--line", "3", "--device", "3=" + line.path(), "scan"},
       2,
       "is given for line 1 and line 3: one device serves one line"},
      {{"--price", "3=45.555", "state"}, 2, "price 45.555 has more than two decimals"},
      {{"price", "3", "45.555"}, 2, "price 45.555 has more than two decimals"},
      {{"--price", "1=1", "preset", "--nozzle", "1", "--volume", "0"}, 2, "add --zero"},
      {{"--price", "1=1", "preset", "--nozzle", "1", "--money", "0.00"}, 2, "add --zero"},
      // Beyond hundredths a dose is refused, not rounded (to 0.00 here).
      {{"--price", "1=1", "preset", "--nozzle", "1", "--money", "0.001"},
       2,
       "money 0.001 has more than two decimals"},
      // The dialog's sequence drives address 1 alone.
      {{"--addr", "3", "init"}, 2, "drives address 1 only"},
      {{"--line", "1=2", "init"}, 2, "drives address 1 only"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--device", device};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output o = Dravink(args);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args) << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.says)) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(line.Read(1, std::chrono::milliseconds(100)), "");
  const Output missing = Dravink({"--device", "1=/nonexistent/tty", "state"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("/nonexistent/tty"));
  // Under --json every failure is an object on stdout too.
  for (const char* command : {"state", "watch", "scan"}) {
    const Output o = Dravink({"--json", "--device", "1=/nonexistent/tty", command});
    EXPECT_EQ(o.status, 1) << command;
    EXPECT_EQ(o.out, std::string("{\"command\":\"") + command +
                         "\",\"error\":\"cannot open /nonexistent/tty: No such file or "
                         "directory\",\"status\":1}\n");
  }
  const Output usage = Dravink({"--json", "--device", device, "fly"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.out, ::testing::StartsWith("{\"command\":\"dravink\",\"error\":"));
  EXPECT_THAT(usage.out, HasSubstr("fly\",\"status\":2}\n"));
}

TEST(CommandLine, TextAndJsonOnTheBuiltInSimulator) {
  ExpectState([](std::vector<std::string> args) { return Dravink(args); }, 0,
              "state:  code 0xC0: free  link 1 (good)\n",
              "{\"command\":\"state\",\"simulator\":true,\"code\":192,\"state\":\"free\","
              "\"nozzle\":0,\"link\":1,\"valid\":true}\n");
  Output o = Dravink({"--json", "--price", "3=45.6", "price", "3", "45.6"});
  EXPECT_EQ(o.out, "{\"command\":\"price\",\"simulator\":true,\"nozzle\":3,\"price\":45.60}\n");
  o = Dravink({"--json", "--line", "7", "--addr", "4", "total", "4"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "{\"command\":\"total\",\"simulator\":true,\"nozzle\":4,\"total\":0.00,\"link\":1,"
            "\"valid\":true}\n");
  // Named in the text too, where a real dispenser would answer.
  o = Dravink({"state"});
  EXPECT_EQ(o.err, "note: no --device given: the built-in simulator answers, not a dispenser\n");
  o = Dravink({"--device", "1=/dev/null", "--json", "state"});  // a device, but no serial one
  EXPECT_THAT(o.out, Not(HasSubstr("simulator")));
  EXPECT_THAT(o.err, Not(HasSubstr("simulator")));
}

TEST(CommandLine, VersionAndUsage) {
  Output o = Dravink({"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "dravink " DRAVINK_VERSION "\n");
  o = Dravink({});
  EXPECT_EQ(o.status, 2);
  EXPECT_THAT(o.err, AllOf(HasSubstr("Usage:"), HasSubstr("preset"), HasSubstr("a command")));
}

// What price and select store lives in the driver of this one process.
TEST(CommandLine, StoringCommandsSayTheyLastOnlyForTheProcess) {
  for (const auto& args :
       {std::vector<std::string>{"price", "2", "45.6"}, std::vector<std::string>{"select", "2"}}) {
    const Output o = Dravink(args);
    EXPECT_EQ(o.status, 0) << args[0];
    EXPECT_THAT(o.err, HasSubstr("kept by this process only")) << args[0];
    EXPECT_THAT(o.err, HasSubstr("nothing was sent to the dispenser")) << args[0];
  }
  const Output shell = Dravink({"shell"}, "price 2 45.6\nselect 2\n");
  EXPECT_EQ(shell.status, 0);
  EXPECT_THAT(shell.out, HasSubstr("price:  nozzle 2  price 45.60"));
  // The shell's driver keeps them for the next lines.
  EXPECT_THAT(shell.err, Not(HasSubstr("kept by this process only")));
}

TEST(CommandLine, PresetShowsWhetherTheDispenserTookTheDose) {
  // A money dose at price 0 is refused by the dispenser; an explicit price 0 is allowed.
  Output o = Dravink({"--price", "2=0", "preset", "--nozzle", "2", "--money", "10"});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.out, HasSubstr("sent yes  code 0xC0: free"));
  EXPECT_THAT(o.err, HasSubstr("preset: sent, but the dispenser did not take the dose: its state "
                               "after it is 0xC0 (free), not 0xC8 (dose taken"));
  o = Dravink({"--price", "2=0", "preset", "--nozzle", "2", "--volume", "1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("price 0.00  sent yes  code 0xC8: dose taken"));
  // A dose of 0 only when asked for.
  o = Dravink({"--price", "2=0", "preset", "--nozzle", "2", "--volume", "0", "--zero"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("volume 0.00  price 0.00  sent yes"));
  // In split mode GetState for address 1 answers from the stored code once
  // nozzle 2 is selected; the state after the preset is polled all the same.
  o = Dravink({"--split", "--price", "2=45.60", "shell"}, "lift 2\npreset --nozzle 2 --volume 1\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("price 45.60  sent yes  code 0xC8: dose taken"));
}

// Under --json every line of stdout is one object: init's run, refusals and
// errors too, whose messages also go to stderr.
TEST(CommandLine, JsonEveryLineIsOneObject) {
  const Output o = Dravink({"--json", "--line", "15", "shell"},
                           "lift 1\ninit\nhang 1\ninit\npreset --nozzle 3 --volume 1\n"
                           "lift 5\nnonsense\nhelp\n");
  std::istringstream lines(o.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_THAT(line, AllOf(::testing::StartsWith("{\"command\":"), ::testing::EndsWith("}")));
  EXPECT_GT(count, 20);  // init reports each step
  EXPECT_THAT(o.out, HasSubstr("{\"command\":\"init\",\"simulator\":true,\"progress\":100}"));
  EXPECT_THAT(
      o.out,
      HasSubstr("\"command\":\"init\",\"simulator\":true,\"message\":\"\xD0\xA2\xD0\xA0\xD0\x9A"));
  EXPECT_THAT(o.out, HasSubstr("\"error\":\"nozzle 3 has no price"));
  EXPECT_THAT(o.err, HasSubstr("preset: nozzle 3 has no price"));
  EXPECT_THAT(
      o.out,
      HasSubstr(
          "{\"command\":\"shell\",\"simulator\":true,\"error\":\"unknown command: nonsense\""));
  EXPECT_THAT(o.err, HasSubstr("unknown command: nonsense"));
  EXPECT_THAT(o.out, HasSubstr("{\"command\":\"help\",\"simulator\":true,\"text\":"));
}

TEST(CommandLine, ShellKnowsHelp) {
  const Output o = Dravink({"shell"}, "help\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, AllOf(HasSubstr("preset"), HasSubstr("watch"), HasSubstr("quit")));
}

// On a terminal the shell prompts; Ctrl-C ends the running watch and the
// shell reads on.
TEST(CommandLine, ShellOnATerminalPromptsAndCtrlCEndsOnlyTheWatch) {
  Background shell(DRAVINK_PROGRAM, {"shell"}, true);
  EXPECT_THAT(shell.Through("dravink> "), Not(::testing::IsEmpty()));
  shell.Send("watch --interval 20");
  ASSERT_THAT(shell.Through("watch:"), Not(::testing::IsEmpty()));
  shell.Interrupt();
  shell.Send("state");
  EXPECT_THAT(shell.Through("state:  code 0xC0: free"), Not(::testing::IsEmpty()));
  shell.Interrupt();  // between commands: the shell reads on
  shell.Send("state");
  EXPECT_THAT(shell.Through("state:  code 0xC0: free"), Not(::testing::IsEmpty()));
  shell.Send("quit");
  EXPECT_EQ(shell.Wait(), 0);
}

TEST(CommandLine, WatchPollsTheGivenNumberOfTimes) {
  const Output o = Dravink({"--json", "watch", "--count", "3", "--interval", "0"});
  EXPECT_EQ(o.status, 0);
  const std::string line =
      "{\"command\":\"watch\",\"simulator\":true,\"line\":1,\"addr\":1,\"code\":192,"
      "\"state\":\"free\","
      "\"nozzle\":0,\"link\":1,\"valid\":true}\n";
  EXPECT_EQ(Untimed(o.out), line + line + line);
}

TEST(CommandLine, ShellKeepsOneDriverAndGoesOnAfterAFailure) {
  const Output o = Dravink({"shell"},
                           "price 2 45.60\n"
                           "lift 2\n"
                           "preset --nozzle 2 --volume 10\n"
                           "start\n"
                           "state\n"
                           "preset --nozzle 2 --volume 5\n"  // refused while fuelling
                           "nonsense\n"
                           "stop\n"
                           "state\n");
  EXPECT_THAT(o.out, HasSubstr("price:  nozzle 2  price 45.60"));
  EXPECT_THAT(o.out, HasSubstr("preset:  nozzle 2  volume 10.00  price 45.60  sent yes  code "
                               "0xC8: dose taken, waiting for start  link 1 (good)"));
  // The preset's nozzle, and the state that shows it started.
  EXPECT_THAT(o.out, HasSubstr("start:  nozzle 2  code 0xD2: fuelling on nozzle 2  link 1 (good)"));
  EXPECT_THAT(o.out, HasSubstr("state:  code 0xD2: fuelling on nozzle 2  link 1"));
  EXPECT_THAT(o.out, HasSubstr("preset:  nozzle 2  volume 5.00  price 45.60  sent no  code 0xD2"));
  EXPECT_THAT(o.err, HasSubstr("preset: not sent: the dispenser is in state 0xD2"));
  EXPECT_THAT(o.err, HasSubstr("nonsense"));
  // Stopped, nozzle still up.
  EXPECT_THAT(o.out,
              HasSubstr("stop:  code 0xDA: dose reached or stopped, nozzle 2 lifted  link 1"));
  EXPECT_THAT(o.out, HasSubstr("state:  code 0xDA: dose reached or stopped, nozzle 2 lifted"));
  EXPECT_EQ(o.status, 2);  // the last failure: the line that did not parse
}

TEST(CommandLine, InitRunsTheDialogsSequenceOnTheTerminal) {
  const Output o = Dravink({"--line", "15", "shell"}, "lift 1\ninit\nhang 1\ninit\n");
  EXPECT_THAT(o.out, HasSubstr("\xD0\x91\xD0\xA1 Com-\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82 15-16"));
  // Busy first: stopped with its message, then free: the whole run.
  const auto busy = o.out.find("\xD0\xA2\xD0\xA0\xD0\x9A \xD0\xBD\xD0\xB5\xD1\x81\xD0\xB2");
  ASSERT_NE(busy, std::string::npos);
  EXPECT_NE(o.out.find("progress 95%", busy), std::string::npos);
  EXPECT_EQ(o.out.find("progress 95%"), o.out.rfind("progress 95%"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Dravink({"--line", "2", "init"}).status, 2);
}

class OverAPseudoTerminal : public ::testing::Test {
 protected:
  void Serve(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--device", link.DispenserPath()};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<Background>(DRAVINK_SIM_PROGRAM, args);
    ASSERT_THAT(sim->WaitFor("serving"), HasSubstr("serving"));
  }
  Output Host(std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", "1=" + link.HostPath()});
    return Dravink(args);
  }

  PtyLink link;
  std::unique_ptr<Background> sim;
};

TEST_F(OverAPseudoTerminal, ExactFramesOnTheWire) {
  Serve();
  Output o = Host({"--trace", "state"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "state:  code 0xC0: free  link 1 (good)\n");
  EXPECT_THAT(o.err, HasSubstr("-> 02 30 31 53 52   state query, address 01"));
  EXPECT_THAT(o.err, HasSubstr("status 1, nozzle 0"));
  EXPECT_EQ(link.ToDispenser(), Framed("01S"));
  EXPECT_EQ(link.ToHost(), Framed("01S10"));

  sim->Send("lift 1 2");
  sim->WaitFor("lifted");
  o = Host({"--price", "2=45.60", "preset", "--nozzle", "2", "--volume", "25.5"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The state before the preset and after it, which shows the dose taken.
  EXPECT_EQ(link.ToDispenser(),
            Framed("01S") + Framed("01S") + Framed("01V2;002550;4560") + Framed("01S"));
  EXPECT_THAT(sim->WaitFor("dose"), HasSubstr("25.50"));
}

TEST_F(OverAPseudoTerminal, NoAnswerGivesLinkStatus2AndExitStatus3) {
  Serve({"--addr", "5"});  // nobody at address 1
  Output o = Host({"--json", "current"});
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out,
            "{\"command\":\"current\",\"volume\":null,\"money\":null,\"link\":2,\"valid\":false,"
            "\"error\":\"no good reply (link status 2, no answer)\",\"status\":3}\n");
  EXPECT_EQ(link.ToDispenser(), Framed("01S"));  // no counters after a state without answer
  // No state code is shown as if one had been answered.
  ExpectState([this](std::vector<std::string> args) { return Host(args); }, 3,
              "state:  code --  link 2 (no answer)\n",
              "{\"command\":\"state\",\"code\":null,\"state\":null,\"nozzle\":null,\"link\":2,"
              "\"valid\":false,\"error\":\"no good reply (link status 2, no answer)\","
              "\"status\":3}\n");
}

// A single command's driver holds no price: the money is the dispenser's,
// unless the user priced the nozzle that fuels, whose cap then applies.
TEST_F(OverAPseudoTerminal, RunningMoneyIsTheDispensersUnlessItsNozzleIsPriced) {
  Serve({"--flow", "30"});
  sim->Send("lift 1 3");
  ASSERT_THAT(sim->Through("lifted"), HasSubstr("lifted"));
  ASSERT_EQ(Host({"--price", "3=45.60", "preset", "--nozzle", "3", "--volume", "50"}).status, 0);
  ASSERT_EQ(Host({"start", "--nozzle", "3"}).status, 0);
  const std::regex counters(
      "\\{\"command\":\"(current|result)\",\"volume\":([0-9]+\\.[0-9]{2}),\"money\":([0-9]+\\.[0-9]"
      "{2}),(?:\"dispenser_money\":([0-9]+\\.[0-9]{2}),)?"
      "\"link\":1,\"valid\":true\\}\n");
  // Until the volume tells prices apart.
  for (int i = 0; i < 100; ++i) {
    std::smatch m;
    const Output o = Host({"--json", "current"});
    if (std::regex_match(o.out, m, counters) && std::stod(m[2]) >= 0.2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const struct {
    std::vector<std::string> args;
    double price;  // what the money is of the volume
  } cases[] = {
      {{"current"}, 45.60},
      {{"result"}, 45.60},
      {{"--price", "1=10", "current"}, 45.60},  // another nozzle's price caps nothing
      {{"--price", "3=1", "current"}, 1.00},    // the cap, as documented
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output o = Host(args);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(o.out, m, counters)) << o.out << o.err;
    const double volume = std::stod(m[2]), money = std::stod(m[3]);
    EXPECT_GE(volume, 0.2) << o.out;
    EXPECT_GE(money, volume * c.price - 0.011) << o.out;
    EXPECT_LE(money, (volume + 0.1) * c.price) << o.out;
    // The cap changed the dispenser's money, which stands beside the driver's.
    EXPECT_EQ(m[4].matched, c.price == 1.00) << o.out;
    if (m[4].matched) {
      EXPECT_GE(std::stod(m[4]), volume * 45.60 - 0.011) << o.out;
    }
  }
}

// Two dispensers on one line: the scan lists exactly those, each asked once.
TEST_F(OverAPseudoTerminal, ScanListsTheAddressesThatAnswer) {
  Serve({"--addr", "3", "--addr", "7"});
  sim->Send("lift 7 2");
  ASSERT_THAT(sim->Through("lifted"), HasSubstr("lifted"));
  Output o = Host({"scan", "--from", "0", "--to", "9"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Untimed(o.out),
            "scan:  addr 3  code 0xC0: free  link 1 (good)\n"
            "scan:  addr 7  code 0xE2: nozzle 2 lifted, no dose  link 1 (good)\n"
            "scan:  line 1  scanned 10  answering 2\n");
  EXPECT_EQ(o.err, "");  // no progress bar off a terminal
  std::string polls;
  for (const char* addr : {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09"})
    polls += Framed(std::string(addr) + "S");
  EXPECT_EQ(link.ToDispenser(), polls);

  o = Host({"--json", "scan", "--from", "2", "--to", "7"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(
      Untimed(o.out),
      "{\"command\":\"scan\",\"line\":1,\"addr\":3,\"code\":192,\"state\":\"free\","
      "\"nozzle\":0,\"link\":1,\"valid\":true}\n"
      "{\"command\":\"scan\",\"line\":1,\"addr\":7,\"code\":226,\"state\":\"nozzle 2 lifted, no "
      "dose\",\"nozzle\":2,\"link\":1,\"valid\":true}\n"
      "{\"command\":\"scan\",\"line\":1,\"lines\":1,\"scanned\":6,\"answering\":2}\n");
}

// A scan waits less than a single command for each reply: one that is slow
// but within the scan's wait is listed; one later than that is named in the
// summary, not lost and not taken for another address's. --timeout changes
// the wait, for the scan as for a single command.
TEST_F(OverAPseudoTerminal, ScanTakesASlowReplyAndNamesALateOne) {
  Serve({"--addr", "17", "--wire-time"});
  const auto delay = [this](int ms) {
    sim->Send("fault delay " + std::to_string(ms) + " S");
    ASSERT_THAT(sim->Through("fault delay"), HasSubstr("fault delay"));
  };
  const std::string found = "scan:  addr 17  code 0xC0: free  link 1 (good)\n";
  struct Case {
    int delay;
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* err;  // "" for none
  };
  const Case cases[] = {
      // A slow reply within the wait: a long one, so that a loaded machine's
      // delays make no reply late.
      {150,
       {"--timeout", "2000", "scan", "--from", "16", "--to", "19"},
       0,
       found + "scan:  line 1  scanned 4  answering 1\n",
       ""},
      // Its reply comes while 18 or 19 is asked.
      {150,
       {"scan", "--from", "16", "--to", "19"},
       3,
       "scan:  line 1  scanned 4  answering 0  late 17\n",
       "scan: replies came after the deadline from 17; scan again with a longer --timeout\n"},
      // The last asked: listened for after the scan.
      {150,
       {"scan", "--from", "16", "--to", "17"},
       3,
       "scan:  line 1  scanned 2  answering 0  late 17\n",
       "after the deadline from 17"},
      {150,
       {"--json", "scan", "--from", "16", "--to", "19"},
       3,
       "{\"command\":\"scan\",\"line\":1,\"lines\":1,\"scanned\":4,\"answering\":0,"
       "\"late\":\"17\"}\n",
       "after the deadline from 17"},
      {150,
       {"--timeout", "400", "scan", "--from", "16", "--to", "19"},
       0,
       found + "scan:  line 1  scanned 4  answering 1\n",
       ""},
      // A single command waits as long as before, unless told.
      {150, {"--addr", "17", "state"}, 0, "state:  code 0xC0: free  link 1 (good)\n", ""},
      {150,
       {"--timeout", "50", "--addr", "17", "state"},
       3,
       "state:  code --  link 2 (no answer)\n",
       ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("delay " + std::to_string(c.delay) + ":" + line);
    delay(c.delay);
    const Output o = Host(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(Untimed(o.out), c.out);
    if (*c.err)
      EXPECT_THAT(o.err, HasSubstr(c.err));
    else
      EXPECT_EQ(o.err, "");
  }
}

TEST(ScanOverALine, NobodyAnsweringListsNoneAndExits3) {
  Pty line;  // nobody serves it
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"--device", "1=" + line.path()};
    if (json) args.push_back("--json");
    args.insert(args.end(), {"scan", "--from", "0", "--to", "2"});
    const Output o = Dravink(args);
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_EQ(Untimed(o.out), json ? "{\"command\":\"scan\",\"line\":1,\"lines\":1,\"scanned\":3,"
                                     "\"answering\":0}\n"
                                   : "scan:  line 1  scanned 3  answering 0\n");
  }
}

// A small forecourt on one dravink-sim: addresses 3 and 7 on the first line,
// 1 on the second, driven as lines 1 and 3.
class Forecourt : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<Background>(
        DRAVINK_SIM_PROGRAM,
        std::vector<std::string>{"--line", "pty=3,7", "--line", "pty=1", "--flow", "6"});
    std::istringstream head(sim->Through("line 2: serving"));
    std::getline(head, first);
    std::getline(head, second);
    ASSERT_THAT(first, ::testing::StartsWith("/dev/pts/"));
    ASSERT_THAT(second, ::testing::StartsWith("/dev/pts/"));
  }
  std::vector<std::string> On(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--device", "1=" + first, "--device", "3=" + second});
    return args;
  }
  // A dose of 50 L started on nozzle 1 of line's address addr: it fuels for
  // minutes at 6 L/min.
  void Fuel(const std::string& line, int nozzle) {
    // Only the device of the line: one that no line uses is refused.
    const std::string device = line[0] == '1' ? "1=" + first : "3=" + second;
    const Output o = Dravink(
        {"--device", device, "--line", line, "--price", std::to_string(nozzle) + "=45.60", "shell"},
        "preset --nozzle " + std::to_string(nozzle) + " --volume 50\nstart --nozzle " +
            std::to_string(nozzle) + "\n");
    ASSERT_EQ(o.status, 0) << o.out << o.err;
  }

  std::unique_ptr<Background> sim;
  std::string first, second;
};

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(Forecourt, ScanListsExactlyTheDispensersThatAnswer) {
  const Output o = Dravink(On({"--line", "1", "--line", "3", "scan", "--from", "0", "--to", "9"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(SortedLines(Untimed(o.out)),
            (std::vector<std::string>{
                "scan:  line 1  addr 3  code 0xC0: free  link 1 (good)",
                "scan:  line 1  addr 7  code 0xC0: free  link 1 (good)",
                "scan:  line 3  addr 1  code 0xC0: free  link 1 (good)",
                "scan:  lines 2  scanned 20  answering 3",
            }));
}

TEST_F(Forecourt, WatchShowsEveryDispenserWhileTwoFuel) {
  // The selected nozzle is the larger of address and nozzle: 3 at address 3.
  sim->Send("lift 3 3");
  sim->Send("2 lift 1 2");
  ASSERT_THAT(sim->Through("line 2: 01 nozzle 2 lifted"), Not(::testing::IsEmpty()));
  Fuel("1=3", 3);
  Fuel("3=1", 2);

  const Output o = Dravink(On(
      {"--json", "--line", "1=3,7", "--line", "3=1", "watch", "--count", "3", "--interval", "0"}));
  EXPECT_EQ(o.status, 0) << o.err;
  // The money as the dispenser counts it at the price of the preset: the
  // watch knows no price, and the driver would cap it at 0.00.
  const std::regex fuelling(
      "\\{\"command\":\"watch\",\"line\":(1,\"addr\":3,\"code\":211|3,\"addr\":1,\"code\":210),"
      "\"state\":\"fuelling on nozzle [23]\",\"nozzle\":[23],\"volume\":([0-9]+\\.[0-9]{2}),"
      "\"money\":([0-9]+\\.[0-9]{2}),\"link\":1,\"valid\":true\\}");
  const std::string free =
      "{\"command\":\"watch\",\"line\":1,\"addr\":7,\"code\":192,\"state\":\"free\","
      "\"nozzle\":0,\"link\":1,\"valid\":true}";
  int fuellings = 0, frees = 0;
  for (const std::string& line : SortedLines(Untimed(o.out))) {
    std::smatch m;
    if (std::regex_match(line, m, fuelling)) {
      ++fuellings;
      // Volume and money come in two replies: a little more flows between them.
      const double volume = std::stod(m[2]), money = std::stod(m[3]);
      EXPECT_GE(money, volume * 45.60 - 0.011) << line;
      EXPECT_LE(money, (volume + 0.05) * 45.60) << line;
    } else if (line == free) {
      ++frees;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(fuellings, 6);
  EXPECT_EQ(frees, 3);

  // On a terminal: one table redrawn in place, until Ctrl-C gives the
  // terminal back.
  // Address 5 of line 1 is silent: its row counts the replies missing.
  Background watch(DRAVINK_PROGRAM, On({"--line", "1=3,7,5", "--line", "3=1", "watch"}),
                   Screen{12, 100});
  // The lines' rates, and an address's own once it has been heard a second.
  const std::regex rated(
      "[0-9]\\.[0-9]     0     0  free[^\n]*\n[^\n]*\n"
      "polls/s  line 1: [0-9]+\\.[0-9]  line 3: [0-9]+\\.[0-9]");
  for (int i = 0; i < 50 && !std::regex_search(watch.WaitFor("\x01", 200), rated); ++i) {
  }
  ASSERT_TRUE(std::regex_search(watch.WaitFor("\x01", 0), rated));
  watch.Interrupt();
  // The terminal given back, then the summary says the watch was interrupted.
  const std::string all = watch.WaitFor("interrupted yes");
  EXPECT_EQ(watch.Wait(), 130);
  const std::size_t back = all.rfind("\x1b[0m\x1b[?25h");
  ASSERT_NE(back, std::string::npos);
  EXPECT_THAT(all.substr(back + 10),
              ::testing::MatchesRegex(
                  "watch:  time [-0-9T:.]+Z  rounds [0-9]+  polls [0-9]+  interrupted yes\r?\n?"));
  // The cursor hidden before the first frame is drawn; the frames are what
  // follows it (a loaded machine may put other bytes of the terminal's
  // before it).
  const std::size_t hidden = all.find("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos);
  EXPECT_LT(hidden, all.find("dravink watch:")) << all.substr(0, hidden + 6);
  const std::string screen = all.substr(hidden + 6, back + 10 - hidden - 6);

  // Every redraw goes up over the whole frame before it: nothing scrolls.
  const std::regex up("\x1b\\[([0-9]+)F");
  std::vector<std::string> frames;
  std::size_t at = 0, frameLines = 0;
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), up);
       it != std::sregex_iterator(); ++it) {
    frames.push_back(screen.substr(at, it->position() - at));
    const auto lines = std::count(frames.back().begin(), frames.back().end(), '\n');
    EXPECT_EQ(std::to_string(lines), (*it)[1].str());
    frameLines = lines;
    at = it->position() + it->length();
  }
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frameLines, 7u);  // title, heads, four rows, rates
  const std::string last = screen.substr(at);
  std::istringstream rows(std::regex_replace(last, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), ""));
  for (std::string row; std::getline(rows, row);) EXPECT_LE(row.size(), 100u) << row;
  EXPECT_THAT(last, HasSubstr("noz   volume     money  polls/s  miss   rej  state"));
  // Each row with its polls per second, none missing or rejected where the
  // dispenser answers, every poll missing where none does.
  const std::string good = "\x1b[32mgood          \x1b[0m ";
  const std::string answered = " +[0-9]+\\.[0-9]     0     0  ";
  EXPECT_THAT(last, ::testing::ContainsRegex("   1    3 " + good + "  3 +[0-9.]+ +[0-9.]+  " +
                                             answered + "fuelling on nozzle 3"));
  EXPECT_THAT(
      last, ::testing::ContainsRegex("   1    7 " + good + " {24}" + answered + "free \\(0xC0\\)"));
  EXPECT_THAT(last, ::testing::ContainsRegex("   3    1 " + good + "  2 +[0-9.]+ +[0-9.]+  " +
                                             answered + "fuelling on nozzle 2"));
  std::smatch silent;
  const std::string plain = std::regex_replace(last, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  ASSERT_TRUE(std::regex_search(
      plain, silent,
      std::regex("   1    5 no answer {30}( +--| +[0-9]+\\.[0-9]) +([0-9]+)     0  --")));
  EXPECT_GE(std::stoi(silent[2]), 1);
  EXPECT_THAT(last, ::testing::ContainsRegex("polls/s  line 1: [0-9.]+  line 3: [0-9.]+"));
}

// Frames of two lines at once, each shown with its own device: a reply
// beside its request, silence beside the silent line's.
TEST_F(Forecourt, TraceOfTwoLinesTellsTheirFramesApart) {
  const Output o = Dravink(On(
      {"--trace", "--line", "1=3", "--line", "3=2", "watch", "--count", "10", "--interval", "0"}));
  EXPECT_EQ(o.status, 3) << o.err;
  std::istringstream lines(o.err);
  int asked = 0, answered = 0, silent = 0;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    if (line.find("-> ") != std::string::npos) {
      ++asked;
      EXPECT_THAT(line, ::testing::AnyOf(::testing::StartsWith(first + ": -> 02 30 33 53"),
                                         ::testing::StartsWith(second + ": -> 02 30 32 53")));
    } else if (line.find("<- nothing arrived") != std::string::npos) {
      ++silent;
      EXPECT_EQ(line, second + ": <- nothing arrived (no answer)");
    } else if (line.find("<- ") != std::string::npos) {
      ++answered;
      EXPECT_THAT(line, ::testing::StartsWith(first + ": <- 02 30 33 53"));
    }
  }
  EXPECT_EQ(asked, 20);
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(silent, 10);
}

// Each case: the dispenser's operator first, then a preset; what it says and
// the frames it sent.
TEST_F(OverAPseudoTerminal, PresetTellsWhetherItWasSentAndTaken) {
  Serve();
  const struct {
    const char* simulator;
    const char* event;
    std::vector<std::string> args;
    int status;
    const char* says;
    std::string frames;
  } cases[] = {
      // Nozzle 6 lifted: the driver's gate sends nothing.
      {"lift 1 6",
       "nozzle 6 lifted",
       {"--price", "2=45.60", "preset", "--nozzle", "2", "--volume", "1"},
       1,
       "preset: not sent: the dispenser is in state 0xE6 (nozzle 6 lifted, no dose)",
       Framed("01S")},
      // The dispenser refuses a money dose at price 0.
      {"hang 1 6",
       "nozzle 6 hung",
       {"--price", "2=0", "preset", "--nozzle", "2", "--money", "10"},
       1,
       "did not take the dose: its state after it is 0xC0 (free)",
       Framed("01S") + Framed("01M2;001000;0000") + Framed("01S")},
      {"lift 1 2",
       "nozzle 2 lifted",
       {"--price", "2=0", "preset", "--nozzle", "2", "--volume", "1"},
       0,
       "",
       Framed("01S") + Framed("01V2;000100;0000") + Framed("01S")},
      // A silent state query: the state code is not known, so nothing is sent.
      {"fault noanswer S",
       "fault noanswer",
       {"--price", "2=45.60", "preset", "--nozzle", "2", "--volume", "1"},
       3,
       "preset: the state query before the preset got no good reply (link status 2, no answer); "
       "nothing was sent",
       Framed("01S")},
  };
  for (const auto& c : cases) {
    sim->Send(c.simulator);
    ASSERT_THAT(sim->Through(c.event), HasSubstr(c.event));
    const std::size_t before = link.ToDispenser().size();
    const Output o = Host(c.args);
    EXPECT_EQ(o.status, c.status) << c.simulator << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.says)) << c.simulator;
    EXPECT_EQ(link.ToDispenser().substr(before), c.frames) << c.simulator;
  }
}

// start and stop are told done only when the state polled after them shows it.
TEST(CommandLine, StartAndStopAreDoneOnlyWhenTheStateShowsIt) {
  Output o = Dravink({"start"});  // free, no dose: nothing starts
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "start:  nozzle --  code 0xC0: free  link 1 (good)\n");
  EXPECT_THAT(o.err, HasSubstr("note: start named no nozzle, and the driver took nozzle 1"));
  EXPECT_THAT(o.err, HasSubstr("start: sent, but the dispenser did not start: its state after "
                               "it is 0xC0 (free), neither fuelling nor waiting for a nozzle"));
  o = Dravink({"--json", "stop"});  // nothing running: stopped
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "{\"command\":\"stop\",\"simulator\":true,\"code\":192,\"state\":\"free\",\"link\":1,"
            "\"valid\":true}\n");

  // A dispenser that acknowledges the stop and fuels on.
  Pty line;
  std::thread dispenser([&] {
    if (line.Read(5) == Framed("01B")) line.Write(Framed("01B53"));
    if (line.Read(5) == Framed("01S")) line.Write(Framed("01S53"));
  });
  o = Dravink({"--device", "1=" + line.path(), "stop"});
  dispenser.join();
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("stop: sent, but the dispenser did not stop: its state after it is "
                               "0xD3 (fuelling on nozzle 3), which still fuels or holds a dose"));
}

// One poll without an answer among good ones: the watch exits 3, not 0.
TEST(WatchOverALine, ExitsWithTheWorstStatusOfItsPolls) {
  Pty line;
  std::string first, second;
  std::thread dispenser([&] {
    first = line.Read(5);  // left unanswered
    second = line.Read(5);
    line.Write(Framed("01S10"));
  });
  const Output o =
      Dravink({"--device", "1=" + line.path(), "watch", "--count", "2", "--interval", "0"});
  dispenser.join();
  EXPECT_EQ(first, Framed("01S"));
  EXPECT_EQ(second, Framed("01S"));
  EXPECT_THAT(Untimed(o.out),
              HasSubstr("watch:  code --  link 2 (no answer)\nwatch:  code 0xC0: free  "
                        "link 1 (good)\n"));
  EXPECT_EQ(o.status, 3);
}

// A symbolic link that stands for a device name, pointed at a device as an
// adapter that resets comes back under the same name.
class DeviceName {
 public:
  DeviceName() {
    char dir[] = "/tmp/dravink-line-XXXXXX";
    if (::mkdtemp(dir)) dir_ = dir;
    name_ = dir_ + "/ttyUSB0";
  }
  ~DeviceName() { std::filesystem::remove_all(dir_); }
  const std::string& name() const { return name_; }
  // Unplugged: the name goes with the device, so that no retry opens the
  // pseudo-terminal that another test gets under the same number.
  void Unplug() const { PointAt(dir_ + "/gone"); }
  void PointAt(const std::string& device) const {
    const auto next = name_ + ".next";
    std::filesystem::create_symlink(device, next);
    std::filesystem::rename(next, name_);
  }

 private:
  std::string dir_, name_;
};

// A simulated dispenser at address 1 behind its own line.
struct ServedLine {
  ServedLine()
      : sim(DRAVINK_SIM_PROGRAM, std::vector<std::string>{"--device", link.DispenserPath()}) {
    sim.WaitFor("serving");
  }
  PtyLink link;
  Background sim;
};

// The device of one line goes away and comes back during a watch: its row
// says so, the other line goes on, and the exit status tells the loss.
TEST(WatchOverTwoLines, ALostDeviceIsOneRowAndComesBack) {
  DeviceName name;
  auto first = std::make_unique<ServedLine>();
  const ServedLine second;
  name.PointAt(first->link.HostPath());
  Background watch(DRAVINK_PROGRAM, {"--json", "--device", "1=" + name.name(), "--device",
                                     "3=" + second.link.HostPath(), "--line", "1", "--line", "3",
                                     "watch", "--count", "60", "--interval", "100"});
  const std::string good1 = "\"line\":1,\"addr\":1,\"code\":192";
  const std::string good3 = "\"line\":3,\"addr\":1,\"code\":192";
  ASSERT_THAT(watch.Through(good1), HasSubstr(good1));
  name.Unplug();
  first.reset();
  const std::string lost = watch.Through("\"line\":1,\"addr\":1,\"code\":null");
  ASSERT_THAT(lost, Not(::testing::IsEmpty()));
  // In plain words, no link status claimed; the driver's own text beside them.
  EXPECT_THAT(watch.Through("\n"),
              HasSubstr("\"error\":\"device lost: cannot open " + name.name() +
                        ": No such file or directory\",\"message\":\"Невозможно выполнить "
                        "запрос состояния ТРК\"}\n"));
  EXPECT_THAT(watch.Through(good3), HasSubstr(good3));  // the other line goes on
  first = std::make_unique<ServedLine>();
  name.PointAt(first->link.HostPath());
  EXPECT_THAT(watch.Through(good1), HasSubstr(good1));  // back
  // Waited for whole: the line may come in two reads.
  const std::string said =
      "watch: the device of line 1 was lost during the watch (cannot open " + name.name();
  EXPECT_THAT(watch.WaitFor(said, 30000), HasSubstr(said));
  EXPECT_EQ(watch.Wait(), 1);
}

// Ctrl-C after a loss: the interruption is what the exit status tells.
TEST(WatchOverALine, CtrlCAfterALostDeviceIsExitStatus130) {
  DeviceName name;
  auto served = std::make_unique<ServedLine>();
  name.PointAt(served->link.HostPath());
  Background watch(DRAVINK_PROGRAM,
                   {"--json", "--device", "1=" + name.name(), "watch", "--interval", "100"});
  ASSERT_THAT(watch.Through("\"code\":192"), HasSubstr("\"code\":192"));
  name.Unplug();
  served.reset();
  ASSERT_THAT(watch.Through("\"code\":null"), Not(::testing::IsEmpty()));
  watch.Interrupt();
  EXPECT_THAT(watch.WaitFor("\"interrupted\":true"), HasSubstr("\"interrupted\":true"));
  EXPECT_EQ(watch.Wait(), 130);
}

// A line whose device fails stops the scan of that line alone.
TEST(ScanOverTwoLines, ALineWhoseDeviceFailsReportsItAndTheOtherFinishes) {
  const ServedLine second;
  DeviceName name;
  auto first = std::make_unique<Pty>();
  name.PointAt(first->path());
  const std::string path = name.name();
  std::thread unplug([&] {
    first->Read(5);  // the first request: then the device goes away
    name.Unplug();
    first.reset();
  });
  const Output o =
      Dravink({"--json", "--device", "1=" + path, "--device", "3=" + second.link.HostPath(),
               "--line", "1", "--line", "3", "scan", "--from", "0", "--to", "3"});
  unplug.join();
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_THAT(Untimed(o.out),
              ::testing::ContainsRegex("\\{\"command\":\"scan\",\"line\":1,\"error\":\"[^\"]+ "
                                       "\\(cannot open " +
                                       path + ": [^)]+\\)\",\"status\":1\\}\n"));
  EXPECT_THAT(Untimed(o.out),
              HasSubstr("{\"command\":\"scan\",\"line\":3,\"addr\":1,\"code\":192"));
  EXPECT_THAT(o.out, HasSubstr("\"lines\":2,\"scanned\":4,\"answering\":1,\"failed\":1}\n"));
  EXPECT_THAT(o.err, HasSubstr("error: line 1: "));
}

// Scripted replies on a line: each request read, and its answer ("" none).
void Dispense(Pty& line, const std::vector<std::pair<std::string, std::string>>& exchanges,
              std::vector<std::string>& asked) {
  for (const auto& [request, reply] : exchanges) {
    asked.push_back(line.Read(request.size()));
    if (!reply.empty()) line.Write(reply);
  }
}

TEST(WatchOverALine, ReadsTheCountersOfEveryNozzleWithTheirOwnLinkStatus) {
  std::string garbled = Framed("01L5300000050");
  garbled.back() ^= 1;
  const struct {
    std::vector<std::pair<std::string, std::string>> exchanges;
    std::string shows;
    int status;
  } cases[] = {
      // Nozzle 5 fuels as any other.
      {{{Framed("01S"), Framed("01S55")},
        {Framed("01L"), Framed("01L5500000050")},
        {Framed("01R"), Framed("01R5500002280")}},
       "\"code\":213,\"state\":\"fuelling on nozzle 5\",\"nozzle\":5,\"volume\":0.50,"
       "\"money\":22.80,\"link\":1,\"valid\":true}",
       0},
      // The state is good, the reading is not: the reading's status is the record's.
      {{{Framed("01S"), Framed("01S53")}, {Framed("01L"), garbled}},
       "\"code\":211,\"state\":\"fuelling on nozzle 3\",\"nozzle\":3,\"volume\":null,"
       "\"money\":null,\"link\":3,\"valid\":false}",
       3},
  };
  for (const auto& c : cases) {
    Pty line;
    std::vector<std::string> asked;
    std::thread dispenser([&] { Dispense(line, c.exchanges, asked); });
    const Output o = Dravink(
        {"--json", "--device", "1=" + line.path(), "watch", "--count", "1", "--interval", "0"});
    dispenser.join();
    EXPECT_THAT(o.out, HasSubstr(c.shows));
    EXPECT_EQ(o.status, c.status) << o.err;
    for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], c.exchanges[i].first);
  }
}

// After a dose that went out, a state query without a good reply: whether
// the dispenser took it is unknown (3), and the JSON record says so.
TEST(PresetOverALine, ABadPollAfterTheDoseIsExitStatus3) {
  Pty line;
  std::vector<std::string> asked;
  std::thread dispenser([&] {
    Dispense(line,
             {{Framed("01S"), Framed("01S10")},
              {Framed("01V1;000100;4560"), Framed("01V30")},
              {Framed("01S"), ""}},
             asked);
  });
  const Output o = Dravink({"--json", "--device", "1=" + line.path(), "--price", "1=45.60",
                            "preset", "--nozzle", "1", "--volume", "1"});
  dispenser.join();
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_THAT(o.out, AllOf(HasSubstr("\"sent\":true,\"code\":null"), HasSubstr("\"link\":2"),
                           HasSubstr("so whether the dispenser took the dose is unknown"),
                           ::testing::EndsWith(",\"status\":3}\n")));
}

// Ctrl-C while the run holds a dose: a stop request takes it back before
// the program ends.
TEST_F(OverAPseudoTerminal, CtrlCDuringInitStopsTheDoseAndSaysSo) {
  Serve();
  Background init(DRAVINK_PROGRAM, {"--device", "1=" + link.HostPath(), "init"});
  ASSERT_THAT(init.Through("progress 10%"), HasSubstr("progress 10%"));  // the first dose is out
  init.Interrupt();
  EXPECT_THAT(init.WaitFor("no dose of the run stays held"),
              HasSubstr("init: interrupted; a stop request went to address 1"));
  EXPECT_EQ(init.Wait(), 130);
  const std::string frames = link.ToDispenser();
  EXPECT_EQ(frames.substr(frames.size() - Framed("01B").size()), Framed("01B"));
  EXPECT_EQ(Host({"state"}).out, "state:  code 0xC0: free  link 1 (good)\n");
}

TEST(ScanOverALine, CtrlCEndsItWithASummaryThatSaysSo) {
  Pty line;  // nobody answers: each address waits out its time-out
  Background scan(DRAVINK_PROGRAM, {"--device", "1=" + line.path(), "scan"});
  ASSERT_EQ(line.Read(5), Framed("00S"));
  scan.Interrupt();
  EXPECT_THAT(
      Untimed(scan.WaitFor("interrupted")),
      ::testing::ContainsRegex("scan:  line 1  scanned [0-9]+  answering 0  interrupted yes"));
  EXPECT_EQ(scan.Wait(), 130);
}

// Split mode tells a silent dispenser as free; the run still stops at once.
TEST_F(OverAPseudoTerminal, InitInSplitModeOnASilentLineStopsWithExitStatus3) {
  Serve({"--addr", "5"});  // nobody at address 1
  const Output o = Host({"--split", "init"});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_THAT(o.out, HasSubstr("progress 0%\nТРК не отвечает (the dispenser does not answer: "
                               "link status 2, no answer)\nprogress 100%\n"));
  EXPECT_EQ(link.ToDispenser(), Framed("01S"));
}

TEST_F(OverAPseudoTerminal, ASecondHostOnTheSameDeviceIsRefusedAndTheFirstGoesOn) {
  Serve();
  Background first(DRAVINK_PROGRAM, {"--device", "1=" + link.HostPath(), "shell"});
  first.Send("state");
  ASSERT_THAT(first.Through("link 1 (good)"), HasSubstr("state:  code 0xC0"));
  const Output second = Host({"state"});
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr("device busy"));
  EXPECT_EQ(second.out, "");
  // Nor does a simulator start on it, and a simulator's device is as much its own.
  const Output sim2 = RunProgram(DRAVINK_SIM_PROGRAM, {"--device", link.HostPath()});
  EXPECT_EQ(sim2.status, 1);
  EXPECT_THAT(sim2.err, HasSubstr(link.HostPath() + ": device busy"));
  const Output onTheSimulators = Dravink({"--device", "1=" + link.DispenserPath(), "state"});
  EXPECT_EQ(onTheSimulators.status, 1);
  EXPECT_THAT(onTheSimulators.err, HasSubstr("device busy"));
  first.Send("state");
  EXPECT_THAT(first.Through("link 1 (good)"), HasSubstr("state:  code 0xC0"));
  EXPECT_EQ(link.ToDispenser(), Framed("01S") + Framed("01S"));  // none from the second
}

// An adapter that resets comes back as a new device under the same name.
TEST(CommandLine, ShellWorksAgainAsSoonAsAVanishedDeviceIsBack) {
  char dir[] = "/tmp/dravink-line-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::filesystem::path name = std::string(dir) + "/ttyUSB0";
  const auto pointAt = [&](const std::string& device) {
    const auto next = name.string() + ".next";
    std::filesystem::create_symlink(device, next);
    std::filesystem::rename(next, name);
  };
  auto line = std::make_unique<PtyLink>();
  auto sim = std::make_unique<Background>(
      DRAVINK_SIM_PROGRAM, std::vector<std::string>{"--device", line->DispenserPath()});
  ASSERT_THAT(sim->WaitFor("serving"), HasSubstr("serving"));
  pointAt(line->HostPath());
  Background host(DRAVINK_PROGRAM, {"--device", "1=" + name.string(), "shell"});
  host.Send("state");
  EXPECT_THAT(host.Through("link 1 (good)"), HasSubstr("state:  code 0xC0"));

  // Unplugged: the name goes with the device, so that no retry opens the
  // pseudo-terminal that another test gets under the same number.
  pointAt(std::string(dir) + "/gone");
  sim.reset();
  line.reset();
  host.Send("state");
  EXPECT_THAT(host.Through("error: "), AllOf(HasSubstr("error: "), Not(HasSubstr("state:"))));
  // The driver's message, then the cause in English.
  EXPECT_THAT(host.Through("\n"),
              HasSubstr(" (cannot open " + name.string() + ": No such file or directory)\n"));

  line = std::make_unique<PtyLink>();
  sim = std::make_unique<Background>(DRAVINK_SIM_PROGRAM,
                                     std::vector<std::string>{"--device", line->DispenserPath()});
  ASSERT_THAT(sim->WaitFor("serving"), HasSubstr("serving"));
  pointAt(line->HostPath());
  host.Send("state");
  EXPECT_THAT(host.Through("link 1 (good)"), HasSubstr("state:  code 0xC0"));
  EXPECT_EQ(line->ToDispenser(), Framed("01S"));
  std::filesystem::remove_all(dir);
}

TEST_F(OverAPseudoTerminal, TraceShowsTheBytesOfARejectedReplyAndWhy) {
  Serve();
  const struct {
    const char* fault;
    const char* shows;
  } cases[] = {
      {"short", "<- 02 30 31 53 31 30   rejected: 6 of 7 bytes"},
      {"check", "<- 02 30 31 53 31 30 AC   rejected: check byte received AC, expected 53"},
  };
  for (const auto& c : cases) {
    sim->Send(std::string("fault ") + c.fault);
    ASSERT_THAT(sim->Through(std::string("fault ") + c.fault + " on every reply"),
                HasSubstr(c.fault));
    const Output o = Host({"--trace", "state"});
    EXPECT_EQ(o.status, 3) << c.fault;
    EXPECT_THAT(o.out, HasSubstr("link 3")) << c.fault;
    EXPECT_THAT(o.err, HasSubstr(c.shows)) << c.fault;
    // A dispenser whose reply is rejected is not listed as answering.
    const Output scan = Host({"scan", "--from", "1", "--to", "1"});
    EXPECT_EQ(scan.status, 3) << c.fault;
    EXPECT_EQ(Untimed(scan.out), "scan:  line 1  scanned 1  answering 0\n") << c.fault;
  }
}

TEST_F(OverAPseudoTerminal, TraceFileAppendsEveryFrameTimedWithItsDevice) {
  Serve();
  char dir[] = "/tmp/dravink-trace-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/line.log";
  Output o = Host({"--trace-file", file, "state"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");  // the log alone, nothing on the screen
  o = Host({"--trace", "--trace-file", file, "state"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.err, HasSubstr("-> 02 30 31 53 52   state query, address 01"));

  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const std::vector<std::string> lines = read(file);
  const std::string simulated = std::string(dir) + "/simulated.log";
  EXPECT_EQ(Dravink({"--trace-file", simulated, "state"}).status, 0);
  const std::vector<std::string> onTheSimulator = read(simulated);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(onTheSimulator.size(), 5u);
  EXPECT_THAT(onTheSimulator[0],
              ::testing::EndsWith(" run of dravink " DRAVINK_VERSION ": dravink --trace-file " +
                                  simulated + " state; devices: the built-in simulator"));
  EXPECT_THAT(onTheSimulator[3], HasSubstr(" simulator -> 02 30 31 53 52"));
  // Each run begins with its head: the version, the command line, the devices.
  const std::string head =
      "run of dravink " DRAVINK_VERSION ": dravink --device 1=" + link.HostPath() +
      " --trace-file " + file;
  const std::string heads[] = {
      head + " state; devices: 1=" + link.HostPath() + ", 2=" + link.HostPath(),
      "run of dravink " DRAVINK_VERSION ": dravink --device 1=" + link.HostPath() +
          " --trace --trace-file " + file + " state; devices: 1=" + link.HostPath() +
          ", 2=" + link.HostPath()};
  const std::string run[] = {
      "",  // the head
      "open channel 1 at 9600 bit/s",
      "open channel 2 at 9600 bit/s",
      "-> 02 30 31 53 52   state query, address 01",
      "<- 02 30 31 53 31 30 53   status 1, nozzle 0",
  };
  ASSERT_EQ(lines.size(), 2 * std::size(run));
  const std::regex timed(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\S+) (.*))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (i % std::size(run) == 0) {
      const std::regex timedHead(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*))");
      ASSERT_TRUE(std::regex_match(lines[i], m, timedHead)) << lines[i];
      EXPECT_EQ(m[1].str(), heads[i / std::size(run)]);
      continue;
    }
    ASSERT_TRUE(std::regex_match(lines[i], m, timed)) << lines[i];
    EXPECT_EQ(m[1].str(), link.HostPath()) << lines[i];
    EXPECT_EQ(m[2].str(), run[i % std::size(run)]) << lines[i];
  }

  o = Host({"--trace-file", "/nonexistent/dir/line.log", "state"});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("cannot open /nonexistent/dir/line.log"));
}

}  // namespace
}  // namespace dravink::testing
