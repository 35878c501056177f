// dravink and dravink-sim as a user runs them: arguments, output, exit
// statuses, and the bytes on a real pseudo-terminal line between them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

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

TEST(CommandLine, BadInputIsRefusedBeforeAnythingIsSent) {
  Pty line;  // a device that records whatever reaches it
  const std::string device = "1=" + line.path();
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"preset", "--nozzle", "7", "--volume", "1"}, 2, "--nozzle"},
      {{"preset", "--nozzle", "1", "--volume", "-1"}, 2, "--volume"},
      {{"preset", "--nozzle", "1", "--volume", "10000"}, 2, "--volume"},
      {{"preset", "--nozzle", "1", "--volume"}, 2, "--volume"},
      {{"preset", "--nozzle", "1"}, 2, "--volume LITRES or --money"},
      {{"preset", "--nozzle", "1", "--volume", "1", "--money", "1"}, 2, "excludes"},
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
}

TEST(CommandLine, TextAndJsonOnTheBuiltInSimulator) {
  Output o = Dravink({"state"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "state:  code 0xC0  nozzle 0  link 1 (good)\n");
  o = Dravink({"--json", "--price", "3=45.6", "price", "3", "45.6"});
  EXPECT_EQ(o.out, "{\"command\":\"price\",\"nozzle\":3,\"price\":45.60}\n");
  o = Dravink({"--json", "--line", "7", "--addr", "4", "total", "2"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "{\"command\":\"total\",\"nozzle\":4,\"total\":0.00,\"link\":1,\"valid\":true}\n");
}

TEST(CommandLine, WatchPollsTheGivenNumberOfTimes) {
  const Output o = Dravink({"--json", "watch", "--count", "3", "--interval", "0"});
  EXPECT_EQ(o.status, 0);
  const std::string line =
      "{\"command\":\"watch\",\"code\":192,\"nozzle\":0,\"link\":1,\"valid\":true}\n";
  EXPECT_EQ(o.out, line + line + line);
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
  EXPECT_THAT(o.out, HasSubstr("preset:  nozzle 2  volume 10.00  sent yes  link 1 (good)"));
  EXPECT_THAT(o.out, HasSubstr("start:  nozzle 2  link 1 (good)"));  // the preset's nozzle
  EXPECT_THAT(o.out, HasSubstr("state:  code 0xD2  nozzle 2"));
  EXPECT_THAT(o.out, HasSubstr("preset:  sent no  code 0xD2"));
  EXPECT_THAT(o.err, HasSubstr("does not accept a preset"));
  EXPECT_THAT(o.err, HasSubstr("nonsense"));
  EXPECT_THAT(o.out, HasSubstr("state:  code 0xDA  nozzle 2"));  // stopped, nozzle still up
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
  EXPECT_EQ(o.out, "state:  code 0xC0  nozzle 0  link 1 (good)\n");
  EXPECT_THAT(o.err, HasSubstr("-> 02 30 31 53 52   state query, address 01"));
  EXPECT_THAT(o.err, HasSubstr("status 1, nozzle 0"));
  EXPECT_EQ(link.ToDispenser(), Framed("01S"));
  EXPECT_EQ(link.ToHost(), Framed("01S10"));

  sim->Send("lift 1 2");
  sim->WaitFor("lifted");
  o = Host({"--price", "2=45.60", "preset", "--nozzle", "2", "--volume", "25.5"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(link.ToDispenser(), Framed("01S") + Framed("01S") + Framed("01V2;002550;4560"));
  EXPECT_THAT(sim->WaitFor("dose"), HasSubstr("25.50"));
}

TEST_F(OverAPseudoTerminal, NoAnswerGivesLinkStatus2AndExitStatus3) {
  Serve({"--addr", "5"});  // nobody at address 1
  const Output o = Host({"--json", "current"});
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(
      o.out,
      "{\"command\":\"current\",\"volume\":null,\"money\":null,\"link\":2,\"valid\":false}\n");
  EXPECT_EQ(link.ToDispenser(), Framed("01L"));  // no R after an L without answer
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

  sim.reset();
  line.reset();  // unplugged
  host.Send("state");
  EXPECT_THAT(host.Through("error: "), AllOf(HasSubstr("error: "), Not(HasSubstr("state:"))));
  host.Through("\n");  // the rest of the message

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
  ASSERT_EQ(onTheSimulator.size(), 4u);
  EXPECT_THAT(onTheSimulator[2], HasSubstr(" simulator -> 02 30 31 53 52"));
  const std::string run[] = {
      "open channel 1 at 9600 bit/s",
      "open channel 2 at 9600 bit/s",
      "-> 02 30 31 53 52   state query, address 01",
      "<- 02 30 31 53 31 30 53   status 1, nozzle 0",
  };
  ASSERT_EQ(lines.size(), 2 * std::size(run));
  const std::regex timed(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\S+) (.*))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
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
