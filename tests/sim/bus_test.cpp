/*
 * Drives a Bus with framed requests on a hand-moved clock and checks what comes back byte for
 * byte. A payload goes through Framed into bus.Serve, which fills a reply buffer and returns an
 * Answer holding the reply length, the fault applied and the times. Faults are set on the bus
 * before the request they should spoil, and a fixed rule comes before a random draw. A
 * RecordingSink collects events and faults where a test needs them. Delays and wire times are
 * computed values, so no test has to sleep.
 */
#include "sim/bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "sim_helpers.h"

namespace dravink::sim {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Framed;
using testing::RecordingSink;
using testing::Text;

class BusTest : public ::testing::Test {
 protected:
  // The reply that arrives for a request frame ("" for no answer).
  std::string Serve(const std::string& frame) {
    // The buffer lasts for this call, so the reply is copied into a string of last.length bytes,
    // which is empty when the bus did not answer. The Answer stays in last, where tests read the
    // fault and the times after Send.
    uint8_t reply[kMaxReply];
    last = bus.Serve(Bytes(frame), frame.size(), reply);
    return Text(reply, last.length);
  }
  std::string Send(std::string_view payload) { return Serve(Framed(payload)); }

  // Members are built from top to bottom, so this order matters: bus takes clock, and one is a
  // reference obtained from bus.
  ManualClock clock;
  Bus bus{clock};
  Dispenser& one = bus.Add(1);
  Answer last;
};

TEST_F(BusTest, EachDispenserAnswersItsOwnAddress) {
  Dispenser& twelve = bus.Add(12);
  // Adding an address twice gives back the dispenser already there, not a new one.
  EXPECT_EQ(&bus.Add(12), &twelve);
  ASSERT_TRUE(twelve.Lift(3));
  EXPECT_EQ(Send("01S"), Framed("01S10"));
  EXPECT_EQ(Send("12S"), Framed("12S23"));
  EXPECT_EQ(bus.At(12), &twelve);
  EXPECT_EQ(bus.At(13), nullptr);
}

TEST_F(BusTest, FramesNotForADispenserGetNoAnswerAndChangeNothing) {
  // Apart from the spoiled byte, these are good V requests for address 01, so accepting one would
  // leave a pending dose. The PendingDose check below looks for that.
  std::string badCheck = Framed("01V1;001000;4560");
  badCheck.back() ^= 0x01;
  std::string badStx = Framed("01V1;001000;4560");
  badStx[0] = 0x03;
  const std::string frames[] = {
      Framed("02V1;001000;4560"),  // nobody at 02
      badCheck,
      badStx,
      Framed("01X"),
      Framed("01S1"),
  };
  // Good for one reply. None of the five frames may use it up, or the last request below would
  // come back whole.
  bus.SetFault({FaultKind::kShortReply}, FaultPlan::kAnyLetter, 1);
  for (const auto& frame : frames) {
    EXPECT_EQ(Serve(frame), "") << frame;
    EXPECT_EQ(last.letter, 0) << frame;
    // An unanswered frame still took its own time on the line.
    EXPECT_EQ(last.Wire(), WireTime(frame.size())) << frame;
  }
  EXPECT_FALSE(one.PendingDose());
  // The fault was left for a real request.
  EXPECT_EQ(Send("01S"), Framed("01S10").substr(0, 6));
}

TEST_F(BusTest, EachFaultSpoilsTheReplyItsWay) {
  const std::string s = Framed("01S10");
  const std::string l = Framed("01L1000000000");
  auto stx = [](std::string r) {
    r[0] = 0x03;
    return r;
  };
  auto check = [](std::string r) {
    r.back() = static_cast<char>(r.back() ^ 0xFF);
    return r;
  };
  // kShortReply drops the last byte: the S reply goes from 7 bytes to 6, the L reply from 15 to
  // 14. kLetters overwrites the last six of the eight digits in L and R, the volume in T and the
  // nine digits in C.
  struct Case {
    FaultKind kind;
    const char* request;
    std::string reply;
  } cases[] = {
      {FaultKind::kNone, "01S", s},
      {FaultKind::kNoAnswer, "01S", ""},
      {FaultKind::kShortReply, "01S", s.substr(0, 6)},
      {FaultKind::kShortReply, "01L", l.substr(0, 14)},
      {FaultKind::kWrongStx, "01S", stx(s)},
      {FaultKind::kWrongCheck, "01S", check(s)},
      {FaultKind::kWrongCheck, "01L", check(l)},
      // Letters in the field the driver decodes; the frame stays valid.
      {FaultKind::kLetters, "01L", Framed("01L1000ABCDEF")},
      {FaultKind::kLetters, "01R", Framed("01R1000ABCDEF")},
      {FaultKind::kLetters, "01T", Framed("01T1000000000;ABCDEF;0000")},
      {FaultKind::kLetters, "01C2", Framed("01C2;ABCDEFGHI")},
      {FaultKind::kLetters, "01S", s},  // no digit field to spoil
      {FaultKind::kDelay, "01S", s},
  };
  for (const auto& c : cases) {
    // Set without a letter or a count, the rule holds until the next pass replaces it. The 250 ms
    // go with every kind, to show that kDelay alone uses them.
    bus.SetFault({c.kind, 250ms});
    EXPECT_EQ(Send(c.request), c.reply) << FaultName(c.kind) << " " << c.request;
    EXPECT_EQ(last.fault.kind, c.kind);
    EXPECT_EQ(last.Latency() - last.Wire(), c.kind == FaultKind::kDelay ? 250ms : 0ms)
        << FaultName(c.kind);
  }
}

TEST_F(BusTest, TheDispenserActsOnARequestWhoseReplyIsLost) {
  bus.SetFault({FaultKind::kNoAnswer});
  EXPECT_EQ(Send("01V2;000500;4560"), "");
  // Status 3 with nozzle 2 shows that the dose was taken, although the peer heard nothing.
  EXPECT_EQ(one.GetStatus(), (Status{'3', 2}));
}

TEST_F(BusTest, AFaultForTheLetterComesBeforeOneForAnyAndCountsDown) {
  RecordingSink sink;
  bus.SetEventSink(&sink);
  bus.SetFault({FaultKind::kNoAnswer}, 'R', 2);
  bus.SetFault({FaultKind::kWrongStx});
  EXPECT_EQ(Send("01R"), "");
  EXPECT_EQ(Send("01R"), "");
  EXPECT_EQ(Send("01R")[0], 0x03);  // the count is spent: the rule for any letter
  EXPECT_EQ(Send("01S")[0], 0x03);
  bus.SetFault({FaultKind::kNone});  // clears the rule for any letter
  EXPECT_EQ(Send("01S"), Framed("01S10"));
  bus.SetFault({FaultKind::kWrongCheck}, 'S');
  bus.ClearFaults();
  EXPECT_EQ(Send("01S"), Framed("01S10"));
  // Two lost R replies, then an R and an S with the wrong STX. The replies sent whole add nothing
  // to the list.
  ASSERT_EQ(sink.faults.size(), 4u);
  EXPECT_EQ(sink.faults[0], (std::pair<char, Fault>{'R', {FaultKind::kNoAnswer}}));
  EXPECT_EQ(sink.faults[3], (std::pair<char, Fault>{'S', {FaultKind::kWrongStx}}));
}

// The faults that 200 S requests meet with these random settings.
std::vector<FaultKind> Draws(const RandomFaults& random) {
  // A new clock and bus for each call make the result depend on the settings alone, so two calls
  // can be compared.
  ManualClock clock;
  Bus bus(clock);
  bus.Add(1);
  bus.SetRandomFaults(random);
  std::vector<FaultKind> kinds;
  const std::string frame = Framed("01S");
  for (int i = 0; i < 200; ++i) {
    uint8_t reply[kMaxReply];
    kinds.push_back(bus.Serve(Bytes(frame), frame.size(), reply).fault.kind);
  }
  return kinds;
}

TEST(RandomFaults, AreTheSameForTheSameSeedAndKeepToTheChanceAndKinds) {
  // Seed 7 and a chance of 300 in a thousand: about 60 of the 200 requests should meet a fault, so
  // the limits of 30 and 90 leave wide room on both sides.
  const RandomFaults some{7, 300};
  const std::vector<FaultKind> drawn = Draws(some);
  EXPECT_EQ(Draws(some), drawn);
  EXPECT_NE(Draws({8, 300}), drawn);
  const auto faulted =
      std::count_if(drawn.begin(), drawn.end(), [](FaultKind k) { return k != FaultKind::kNone; });
  EXPECT_GT(faulted, 30);
  EXPECT_LT(faulted, 90);
  // kNone and the six kinds of fault. kLetters counts too, although an S reply has no digits to
  // spoil, because the Answer names the fault that was drawn.
  EXPECT_EQ(std::set<FaultKind>(drawn.begin(), drawn.end()).size(), 1u + 6u);

  EXPECT_EQ(Draws({7, 0}), std::vector<FaultKind>(200, FaultKind::kNone));
  // With a chance of 1000 each request meets a fault, so kNone must be absent, and the bits limit
  // the draw to these two kinds.
  const uint32_t two = Bit(FaultKind::kShortReply) | Bit(FaultKind::kDelay);
  const std::vector<FaultKind> always = Draws({7, 1000, two});
  EXPECT_EQ(std::set<FaultKind>(always.begin(), always.end()),
            (std::set<FaultKind>{FaultKind::kShortReply, FaultKind::kDelay}));
}

TEST_F(BusTest, RandomDelayHasTheDelaySetAndAFixedFaultComesFirst) {
  bus.SetRandomFaults({1, 1000, Bit(FaultKind::kDelay), 40ms});
  Send("01S");
  EXPECT_EQ(last.fault, (Fault{FaultKind::kDelay, 40ms}));
  // Without this rule the draw would give kDelay again, as its chance is 1000 and kDelay is the
  // one bit set.
  bus.SetFault({FaultKind::kNoAnswer}, 'S', 1);
  EXPECT_EQ(Send("01S"), "");
  EXPECT_EQ(last.fault.kind, FaultKind::kNoAnswer);
}

TEST_F(BusTest, WireTimeCountsTheRequestAndTheBytesThatArrive) {
  // A byte takes 10 bits on the line at 9600 baud, so 12 bytes take 120 / 9600 s, which is 12.5
  // ms.
  EXPECT_EQ(WireTime(12), 12500us);  // 5-byte S request, 7-byte reply
  Send("01S");
  EXPECT_EQ(last.Wire(), 12500us);
  Send("01T");
  EXPECT_EQ(last.Wire(), WireTime(5 + 27));
  bus.SetFault({FaultKind::kNoAnswer});
  Send("01S");
  EXPECT_EQ(last.Wire(), WireTime(5));
  bus.SetFault({FaultKind::kShortReply});
  Send("01S");
  EXPECT_EQ(last.Wire(), WireTime(5 + 6));
}

TEST_F(BusTest, SettingsReachDispensersAddedLater) {
  // The three settings come before Add(5), so the new dispenser has to take them over from the
  // bus.
  bus.SetAutoNozzle(true);
  bus.SetFlow(6000);
  RecordingSink sink;
  bus.SetEventSink(&sink);
  Dispenser& five = bus.Add(5);
  EXPECT_EQ(five.Flow(), 6000);
  EXPECT_EQ(Send("05V1;000100;1000"), Framed("05V31"));
  EXPECT_EQ(five.Lifted(), 1);  // auto
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events[0].address, 5);
}

TEST_F(BusTest, TickReportsADoseReachedWithoutARequest) {
  RecordingSink sink;
  bus.SetEventSink(&sink);
  ASSERT_TRUE(one.Lift(1));
  Send("01V1;000100;1000");
  Send("01G");
  clock.Advance(3s);
  // Drops the events of the lift, the dose and the start. Clearing after Advance also shows that
  // moving the clock reports nothing by itself: the dose is noticed in Tick.
  sink.events.clear();
  bus.Tick();
  ASSERT_EQ(sink.Kinds(), std::vector<EventKind>{EventKind::kDoseReached});
}

}  // namespace
}  // namespace dravink::sim
