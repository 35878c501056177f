/*
 * Takes one Dispenser through fuellings on a hand-moved clock and checks its replies, getters and
 * events. A fuelling goes V or M for the dose, G to start, flow while the clock advances, the
 * nozzle hung, then N; B stops or cancels, and S, L, R, T and C read. The status in the replies is
 * a state and a nozzle: 1 free, 2 nozzle lifted, 3 dose waiting, 4 started with the nozzle hung, 5
 * fuelling, 6 stopped or dose reached, 9 over until N. Since time moves by hand, limits are tested
 * to the millisecond.
 */
#include "sim/dispenser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim_helpers.h"

namespace dravink::sim {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::Framed;
using testing::RecordingSink;

// A dispenser at address 01 on a manual clock.
struct Bench {
  // The helper needs its namespace here, because the member of the same name hides it.
  std::string Ask(std::string_view payload) { return testing::Ask(d, payload); }
  // In the tests this name hides the type Status, which has to be written sim::Status there.
  std::string Status() { return testing::StatusText(d); }
  void Wait(Millis ms) { clock.Advance(ms); }
  // Steps: "lift N", "hang N", "run MS", or a request payload.
  void Do(const std::vector<std::string>& steps) {
    // A failed ASSERT leaves Do, not the test that called it, so the test goes on with the
    // remaining steps undone.
    for (const auto& step : steps) {
      const auto number = [&] { return std::stoi(step.substr(step.find(' ') + 1)); };
      if (step.rfind("lift ", 0) == 0) {
        ASSERT_TRUE(d.Lift(static_cast<uint8_t>(number()))) << step;
      } else if (step.rfind("hang ", 0) == 0) {
        ASSERT_TRUE(d.Hang(static_cast<uint8_t>(number()))) << step;
      } else if (step.rfind("run ", 0) == 0) {
        Wait(Millis(number()));
      } else {
        // The reply is dropped, so a refused request does not show here; the checks after Do have
        // to catch it.
        Ask(step);
      }
    }
  }

  // Declared before d, which is built with it.
  ManualClock clock;
  Dispenser d{1, clock};
};

class DispenserTest : public ::testing::Test, protected Bench {};

// 30 L/min is 0.5 L/s: 50 hundredths of a litre every second.

TEST_F(DispenserTest, WholeFuellingByVolume) {
  EXPECT_EQ(Ask("01S"), Framed("01S10"));
  ASSERT_TRUE(d.Lift(2));
  EXPECT_EQ(Ask("01S"), Framed("01S22"));
  // 25.50 L at 0.5 L/s takes 51 s, which the waits below add up to: 10 s, 40.999 s and 1 ms.
  EXPECT_EQ(Ask("01V2;002550;4560"), Framed("01V32"));
  EXPECT_EQ(d.PendingDose(), (Dose{DoseKind::kVolume, 2550, 2, 4560}));
  EXPECT_EQ(Ask("01G"), Framed("01G52"));

  Wait(10s);
  EXPECT_EQ(Ask("01L"), Framed("01L5200000500"));
  EXPECT_EQ(Ask("01R"), Framed("01R5200022800"));  // 5.00 L x 45.60
  EXPECT_EQ(d.LastFuelling().volume, 500);
  EXPECT_EQ(d.LastFuelling().money, 22800);
  EXPECT_EQ(d.Totalizer(2), 500);  // counts while it flows

  Wait(40999ms);  // 25.4999 L
  EXPECT_EQ(Status(), "52");
  Wait(1ms);  // 25.50 L: the dose
  EXPECT_EQ(Status(), "62");
  // Time after the dose is reached must add nothing: the volume stays at 2550.
  Wait(60s);
  EXPECT_EQ(Ask("01L"), Framed("01L6200002550"));
  EXPECT_EQ(Ask("01T"), Framed("01T6200116280;002550;4560"));

  ASSERT_TRUE(d.Hang(2));
  EXPECT_EQ(Ask("01S"), Framed("01S92"));
  EXPECT_EQ(Ask("01N"), Framed("01N10"));
  EXPECT_EQ(Ask("01S"), Framed("01S10"));
  // The result stays readable after N; the totalizer holds the volume.
  EXPECT_EQ(Ask("01T"), Framed("01T1200116280;002550;4560"));
  const Fuelling f = d.LastFuelling();
  EXPECT_EQ(f.nozzle, 2);
  EXPECT_EQ(f.volume, 2550);
  EXPECT_EQ(f.money, 116280);
  EXPECT_TRUE(f.doseReached);
  EXPECT_EQ(d.Totalizer(2), 2550);
  EXPECT_EQ(Ask("01C2"), Framed("01C2;000002550"));
  EXPECT_EQ(d.Totalizer(1), 0);
}

TEST_F(DispenserTest, WholeFuellingByMoneyEndsAtTheDoseAndAddsToTheTotalizer) {
  Do({"lift 1", "01V1;000100;4560", "01G", "run 2000", "hang 1", "01N"});  // 1.00 L before
  ASSERT_EQ(d.Totalizer(1), 100);

  ASSERT_TRUE(d.Lift(1));
  EXPECT_EQ(Ask("01M1;050000;4560"), Framed("01M31"));
  EXPECT_EQ(Ask("01G"), Framed("01G51"));
  Wait(10s);
  EXPECT_EQ(Ask("01L"), Framed("01L5100000500"));
  EXPECT_EQ(Ask("01R"), Framed("01R5100022800"));
  // 500.00 buys 10.9649 L: the dose ends at 10.97 L, which costs 500.23.
  Wait(11930ms);  // 10.96 L cost 499.77
  // After 21.93 s 10.965 L have flowed, but volume counts in whole hundredths, so 10.96 L is still
  // short of the dose. Their price is 499.776, and the reply cuts it to 499.77 rather than
  // rounding.
  EXPECT_EQ(Ask("01R"), Framed("01R5100049977"));
  Wait(10ms);
  EXPECT_EQ(Status(), "61");
  // The money shown is the dose itself, 500.00, not the 500.23 that 10.97 L would cost.
  EXPECT_EQ(Ask("01T"), Framed("01T6100050000;001097;4560"));
  ASSERT_TRUE(d.Hang(1));
  EXPECT_EQ(Ask("01N"), Framed("01N10"));
  EXPECT_EQ(d.LastFuelling().money, 50000);
  EXPECT_EQ(d.LastFuelling().volume, 1097);
  EXPECT_EQ(d.Totalizer(1), 100 + 1097);
  EXPECT_EQ(Ask("01C1"), Framed("01C1;000001197"));
}

TEST_F(DispenserTest, PresetsAreAcceptedOnlyWhenFreeOrWithANozzleLifted) {
  const std::string dose = "01V1;001000;4560";
  // The dose offered is for nozzle 1, while the refusing states hold nozzle 2. The last digit of
  // the status therefore tells a dose taken, 31, from one refused while another waits, 32.
  struct Case {
    const char* state;
    std::vector<std::string> steps;
    bool accepted;
    const char* statusAfter;
  } cases[] = {
      {"free", {}, true, "31"},
      {"nozzle 3 lifted", {"lift 3"}, true, "31"},
      {"nozzle 6 lifted", {"lift 6"}, true, "31"},
      {"dose waiting for G", {"01V2;000500;4560"}, false, "32"},
      {"started, nozzle hung", {"01V2;000500;4560", "01G"}, false, "42"},
      {"fuelling", {"lift 2", "01V2;000500;4560", "01G"}, false, "52"},
      {"stopped", {"lift 2", "01V2;000500;4560", "01G", "run 1000", "01B"}, false, "62"},
      {"over, waiting for N",
       {"lift 2", "01V2;000500;4560", "01G", "run 1000", "hang 2"},
       false,
       "92"},
  };
  for (const auto& c : cases) {
    // A new dispenser for each row, so no state carries over from the row before.
    Bench b;
    b.Do(c.steps);
    // Kept for comparison, since a refused preset must leave the pending dose, or the lack of one,
    // as it was.
    const auto before = b.d.PendingDose();
    EXPECT_EQ(b.Ask(dose), Framed(std::string("01V") + c.statusAfter)) << c.state;
    if (c.accepted)
      EXPECT_EQ(b.d.PendingDose(), (Dose{DoseKind::kVolume, 1000, 1, 4560})) << c.state;
    else
      EXPECT_EQ(b.d.PendingDose(), before) << c.state;
  }
}

TEST_F(DispenserTest, PresetsWithFieldsOutOfPlaceAreRefused) {
  const char* refused[] = {
      "01V0;001000;4560",  // nozzle 0
      "01V7;001000;4560",  // nozzle 7
      "01V1:001000;4560",  // separator
      "01V1;0010A0;4560",  // letter in the dose
      "01M1;001000;45 0",  // blank in the price
      "01M1;001000;0000",  // money dose without a price
  };
  RecordingSink sink;
  d.SetEventSink(&sink);
  for (const char* payload : refused) {
    // A refusal has the same form as an acceptance, with the request's own letter; the unchanged
    // status 10 is what tells them apart.
    EXPECT_EQ(Ask(payload), Framed(std::string("01") + payload[2] + "10")) << payload;
    EXPECT_FALSE(d.PendingDose()) << payload;
  }
  EXPECT_EQ(sink.Kinds(), std::vector<EventKind>(std::size(refused), EventKind::kRefused));
  // At the edges: nozzle 6, a dose of 0, a volume dose at price 0.
  EXPECT_EQ(Ask("01V6;000000;0000"), Framed("01V36"));
  // Price 0 is accepted here, although the money dose above was refused for it.
  EXPECT_EQ(d.PendingDose(), (Dose{DoseKind::kVolume, 0, 6, 0}));
}

TEST_F(DispenserTest, StopCancelsADoseOrPausesTheFuellingWhichStartResumes) {
  Do({"01V2;000500;4560"});
  EXPECT_EQ(Ask("01B"), Framed("01B10"));
  EXPECT_FALSE(d.PendingDose());
  Do({"01V2;000500;4560", "01G"});
  EXPECT_EQ(Ask("01B"), Framed("01B10"));  // cancels while waiting for the nozzle too

  // 4 s give 2.00 L of the 5.00 L, which leaves 6 s of flow after the restart: the 5999 ms and 1
  // ms below.
  Do({"lift 2", "01V2;000500;4560", "01G", "run 4000"});
  EXPECT_EQ(Ask("01B"), Framed("01B62"));
  Wait(30s);
  EXPECT_EQ(d.LastFuelling().volume, 200);  // no flow while stopped
  EXPECT_EQ(Ask("01G"), Framed("01G52"));
  Wait(5999ms);
  EXPECT_EQ(Status(), "52");
  Wait(1ms);
  // The same status as after B, but with the dose complete G no longer resumes.
  EXPECT_EQ(Status(), "62");
  EXPECT_EQ(d.LastFuelling().volume, 500);
  EXPECT_EQ(d.Totalizer(2), 500);
  // Once the dose is reached, nothing more to start.
  EXPECT_EQ(Ask("01G"), Framed("01G62"));
  Wait(10s);
  EXPECT_EQ(d.LastFuelling().volume, 500);
}

TEST_F(DispenserTest, StartStopAndAckWithNothingToActOnChangeNothing) {
  // The order counts: the free dispenser goes first, then nozzle 4 is lifted on the same one and
  // stays up.
  for (const char* status : {"10", "24"}) {
    if (status[0] == '2') {
      ASSERT_TRUE(d.Lift(4));
    }
    for (char letter : {'G', 'B', 'N'})
      EXPECT_EQ(Ask(std::string("01") + letter), Framed(std::string("01") + letter + status));
  }
}

TEST_F(DispenserTest, StartWithTheNozzleHungWaitsForTheLift) {
  // Nozzle 1 is up but the dose is for nozzle 3, so G cannot begin the flow. Nozzle 1 has to be
  // hung before 3 can be lifted.
  Do({"lift 1", "01V3;000500;4560"});
  EXPECT_EQ(Ask("01G"), Framed("01G43"));
  Wait(5s);
  ASSERT_TRUE(d.Hang(1));
  EXPECT_EQ(Status(), "43");
  ASSERT_TRUE(d.Lift(3));
  EXPECT_EQ(Status(), "53");
  Wait(2s);  // from the lift on
  // Read with no request since the lift, so the getter itself must count the time up to now: 2 s x
  // 50 = 100, without the 5 s spent waiting.
  EXPECT_EQ(d.LastFuelling().volume, 100);
  EXPECT_EQ(d.Totalizer(3), 100);
}

TEST_F(DispenserTest, HangingTheNozzleEndsTheFuellingBeforeTheDose) {
  Do({"lift 2", "01V2;002550;4560", "01G", "run 4000"});
  ASSERT_TRUE(d.Hang(2));
  EXPECT_EQ(Status(), "92");
  Wait(10s);
  // 2.00 L x 45.60 is 91.20. The 10 s after hanging add nothing.
  EXPECT_EQ(Ask("01T"), Framed("01T9200009120;000200;4560"));
  EXPECT_FALSE(d.LastFuelling().doseReached);
  EXPECT_EQ(d.Totalizer(2), 200);
  // A nozzle may be lifted before N; N then reports it.
  ASSERT_TRUE(d.Lift(5));
  EXPECT_EQ(Status(), "92");
  EXPECT_EQ(Ask("01N"), Framed("01N25"));
}

TEST_F(DispenserTest, OneNozzleIsLiftedAtATime) {
  EXPECT_FALSE(d.Lift(0));
  EXPECT_FALSE(d.Lift(7));
  EXPECT_TRUE(d.Lift(2));
  EXPECT_FALSE(d.Lift(3));
  // Only the nozzle that is up can be hung; a refused call leaves it lifted.
  EXPECT_FALSE(d.Hang(3));
  EXPECT_EQ(d.Lifted(), 2);
  EXPECT_TRUE(d.Hang(2));
  EXPECT_FALSE(d.Hang(2));
  EXPECT_EQ(Status(), "10");
}

TEST_F(DispenserTest, FlowChangesTakeEffectFromNow) {
  Do({"lift 1", "01V1;010000;1000", "01G", "run 10000"});
  // No request comes between the run and this call, so SetFlow must first count the past 10 s at
  // the old rate. Otherwise the 20 s would give 20.00 L at the new rate instead of 5.00 + 10.00.
  d.SetFlow(6000);  // 60 L/min
  Wait(10s);
  EXPECT_EQ(d.LastFuelling().volume, 500 + 1000);
  d.SetFlow(0);
  Wait(10s);
  EXPECT_EQ(d.LastFuelling().volume, 1500);
  // Without flow the fuelling does not end; it stays open until the dose, a stop or the nozzle.
  EXPECT_EQ(Status(), "51");
}

TEST_F(DispenserTest, ADoseOfZeroIsReachedAtStart) {
  Do({"lift 1", "01V1;000000;4560"});
  // The reply to G already shows 6, so no time has to pass for the dose to count as reached.
  EXPECT_EQ(Ask("01G"), Framed("01G61"));
  EXPECT_EQ(Ask("01T"), Framed("01T6100000000;000000;4560"));
}

TEST_F(DispenserTest, AutoNozzleLiftsForTheDoseAndHangsAtTheEnd) {
  d.SetAutoNozzle(true);
  EXPECT_EQ(Ask("01V2;000500;4560"), Framed("01V32"));
  EXPECT_EQ(d.Lifted(), 2);
  EXPECT_EQ(Ask("01G"), Framed("01G52"));
  Wait(10s);
  // The nozzle hangs itself when the dose is reached, so the status is already 9 and does not rest
  // at 6.
  EXPECT_EQ(Status(), "92");
  EXPECT_EQ(d.Lifted(), 0);
  EXPECT_EQ(Ask("01N"), Framed("01N10"));

  // Stopped by B: over as well.
  Do({"01V2;000500;4560", "01G", "run 2000"});
  EXPECT_EQ(Ask("01B"), Framed("01B92"));
  EXPECT_EQ(d.LastFuelling().volume, 100);
  EXPECT_EQ(Ask("01N"), Framed("01N10"));

  // A nozzle the operator lifted stays lifted.
  Do({"lift 3", "01V3;000100;4560", "01G", "run 2000"});
  // 1.00 L is reached after 2 s, but status 6 remains, because this nozzle still has to be hung by
  // hand.
  EXPECT_EQ(Status(), "63");
}

TEST_F(DispenserTest, AutoNozzleLeavesTheDispenserFreeAfterTheInitializationRun) {
  d.SetAutoNozzle(true);
  for (char nozzle = '1'; nozzle <= '4'; ++nozzle) {
    const std::string n(1, nozzle);
    EXPECT_EQ(Ask("01S"), Framed("01S10")) << nozzle;
    EXPECT_EQ(Ask("01V" + n + ";000000;0000"), Framed("01V3" + n));
    EXPECT_EQ(Ask("01S"), Framed("01S3" + n));
    // B must also hang the nozzle that the preset lifted. Left up, it would turn the next S reply
    // into 2 and the nozzle, and block the lift of the next one.
    EXPECT_EQ(Ask("01B"), Framed("01B10"));
  }
  EXPECT_EQ(d.Lifted(), 0);
}

TEST_F(DispenserTest, EventsFollowTheFuelling) {
  RecordingSink sink;
  d.SetEventSink(&sink);
  // The dose is reached after 10 of the 20 s, and nothing asks the dispenser before the nozzle is
  // hung. Hang must therefore report the dose reached before it reports itself.
  Do({"lift 2", "01V2;000500;4560", "01G", "run 20000", "hang 2", "01N"});
  EXPECT_THAT(sink.Kinds(),
              ElementsAre(EventKind::kLifted, EventKind::kDoseAccepted, EventKind::kStarted,
                          EventKind::kDoseReached, EventKind::kHung, EventKind::kFinished,
                          EventKind::kAcknowledged));
  // The index follows the order checked above, so a new event before this one would shift it.
  const Event& reached = sink.events[3];
  EXPECT_EQ(reached.address, 1);
  EXPECT_EQ(reached.status, (sim::Status{'6', 2}));
  EXPECT_EQ(reached.fuelling.volume, 500);
  EXPECT_EQ(reached.fuelling.money, 22800);
  EXPECT_EQ(sink.events[0].nozzle, 2);
  EXPECT_EQ(sink.events[4].nozzle, 2);
  EXPECT_EQ(sink.events[1].letter, 'V');
  EXPECT_EQ(sink.events[1].dose, (Dose{DoseKind::kVolume, 500, 2, 4560}));
}

}  // namespace
}  // namespace dravink::sim
