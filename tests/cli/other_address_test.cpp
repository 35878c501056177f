// A reply of another address is never taken for the request's reply: on a
// multi-drop line a dispenser that answers late lands in the next request's
// wait, whether that request is this process's or another's. dravink sets it
// aside, names it in the trace and waits on; scan and watch show no phantom;
// a replay recorded at one address answers nobody else.
//
// Timing: the late reply is made far later than the first host waits (50 ms)
// and far sooner than the second one does (seconds), so that a loaded machine
// starting the second process slowly still has it asking when the reply comes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "pty_link.h"

namespace dravink::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kLateOf01 = "<- 02 30 31 53 31 30 53   a reply of address 01 while 03 was asked";

// The lines of text that contain part.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) lines.push_back(line);
  return lines;
}

class LateReplyOnALine : public ::testing::Test {
 protected:
  // The simulator at addresses, every S reply delayed by delayMs.
  void Serve(const std::vector<std::string>& addresses, int delayMs) {
    std::vector<std::string> args = {"--device", link.DispenserPath()};
    for (const std::string& a : addresses) args.insert(args.end(), {"--addr", a});
    sim = std::make_unique<Background>(DRAVINK_SIM_PROGRAM, args);
    ASSERT_THAT(sim->WaitFor("serving"), HasSubstr("serving"));
    sim->Send("fault delay " + std::to_string(delayMs) + " S");
    ASSERT_THAT(sim->Through("fault delay"), HasSubstr("fault delay"));
  }
  Output Host(std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", "1=" + link.HostPath()});
    return RunProgram(DRAVINK_PROGRAM, args);
  }
  // Address 1 asked by a host that gives up long before its reply comes.
  void AskOneAndGiveUp() {
    const Output first = Host({"--addr", "1", "--timeout", "50", "state"});
    ASSERT_EQ(first.status, 3) << first.out << first.err;
  }

  PtyLink link;
  std::unique_ptr<Background> sim;
};

// The case across two processes: the second asks address 3, where
// nobody is; 01's late reply comes in its wait.
TEST_F(LateReplyOnALine, ASecondProcessAskingAnotherAddressGetsNoAnswer) {
  Serve({"1"}, 2000);
  AskOneAndGiveUp();
  const Output o = Host({"--addr", "3", "--timeout", "4000", "--trace", "state"});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(o.out, "state:  code --  link 2 (no answer)\n");
  // Set aside, named, then the exchange's outcome.
  EXPECT_THAT(o.err, HasSubstr("-> 02 30 33 53 50   state query, address 03\n" + kLateOf01 +
                               "\n<- nothing arrived (no answer)\n"));
  EXPECT_THAT(link.ToHost(), HasSubstr("\x02"
                                       "01S10"));  // the reply did come
}

// The dispenser asked answers after the other one's reply: its own is taken.
TEST_F(LateReplyOnALine, TheAskedAddressesOwnReplyAfterItIsTaken) {
  Serve({"1", "3"}, 2000);
  AskOneAndGiveUp();
  sim->Send("lift 3 2");  // told apart from 01's state
  ASSERT_THAT(sim->Through("lifted"), HasSubstr("lifted"));
  const Output o = Host({"--addr", "3", "--timeout", "4000", "--json", "--trace", "state"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\"code\":226"));
  EXPECT_THAT(o.err, HasSubstr(kLateOf01 + "\n<- 02 30 33 53 32 32 50   status 2, nozzle 2\n"));
}

TEST_F(LateReplyOnALine, ScanListsNoPhantomOfIt) {
  Serve({"1"}, 2000);
  AskOneAndGiveUp();
  const Output o = Host({"--timeout", "4000", "--trace", "scan", "--from", "3", "--to", "3"});
  EXPECT_EQ(o.status, 3) << o.err;
  // No address answered, and 01 is no late reply of this scan's.
  EXPECT_THAT(o.out, Not(HasSubstr("addr 3")));
  EXPECT_THAT(o.out, HasSubstr("scanned 1  answering 0\n"));
  EXPECT_THAT(o.out, Not(HasSubstr("late")));
  EXPECT_THAT(o.err, HasSubstr(kLateOf01));
}

// Inside one watch: every reply comes later than the watch waits but within
// the next address's wait, so each lands in the other's exchange. No record
// shows another dispenser's state; the trace names each reply set aside.
TEST_F(LateReplyOnALine, InsideOneWatchNoRecordShowsTheOtherDispenser) {
  Serve({"1", "3"}, 600);
  sim->Send("lift 3 2");
  ASSERT_THAT(sim->Through("lifted"), HasSubstr("lifted"));
  const Output o =
      Host({"--line", "1=1,3", "--timeout", "400", "--json", "--trace", "watch", "--count", "3"});
  EXPECT_EQ(o.status, 3) << o.err;  // the first poll's reply comes late at least
  const std::vector<std::string> records = LinesWith(o.out, "\"command\":\"watch\"");
  EXPECT_EQ(records.size(), 6u) << o.out;
  // No answer, or the dispenser's own state (a loaded machine may make a
  // reply so late that it lands in its own address's next wait).
  for (const std::string& r : records) {
    const bool three = r.find("\"addr\":3") != std::string::npos;
    EXPECT_THAT(r, ::testing::AnyOf(HasSubstr("\"link\":2"),
                                    HasSubstr(three ? "\"code\":226" : "\"code\":192")))
        << r;
  }
  const std::regex aside("<- [0-9A-F ]+   a reply of address (01 while 03|03 while 01) was asked");
  const auto named = LinesWith(o.err, "a reply of address");
  EXPECT_FALSE(named.empty()) << o.err;
  for (const std::string& line : named) EXPECT_TRUE(std::regex_search(line, aside)) << line;
}

// A recording made at address 01, replayed to a host that asks address 2:
// the recorded reply names 01, so the host has no answer (and the replay
// tells the request that differs).
TEST(ReplayAtAnotherAddress, GivesNoAnswer) {
  Background sim(DRAVINK_SIM_PROGRAM,
                 {"--pty", "--replay", std::string(DRAVINK_REPLAY_DIR) + "/fuelling.trace"});
  const std::string head = sim.WaitFor("replaying");
  ASSERT_NE(head.find('\n'), std::string::npos) << head;
  const Output o = RunProgram(DRAVINK_PROGRAM, {"--device", "1=" + head.substr(0, head.find('\n')),
                                                "--addr", "2", "--trace", "state"});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(o.out, "state:  code --  link 2 (no answer)\n");
  EXPECT_THAT(o.err, HasSubstr("a reply of address 01 while 02 was asked"));
  sim.Interrupt();
  EXPECT_NE(sim.Wait(), 0);
}

}  // namespace
}  // namespace dravink::testing
