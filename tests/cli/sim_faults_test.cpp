// dravink-sim says what faults are in force: per letter (a letter's own
// fault comes before one for every reply), in `status` and when a fault is
// set beside another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process.h"
#include "sim/faults.h"

namespace dravink::testing {
namespace {

using sim::Fault;
using sim::FaultKind;
using ::testing::HasSubstr;

TEST(FaultsInForce, PerLetterInTheConsolesWords) {
  sim::FaultPlan plan;
  EXPECT_EQ(plan.InForce(), "none");
  plan.Set({FaultKind::kNoAnswer});
  EXPECT_EQ(plan.InForce(), "every reply noanswer");
  plan.Set({FaultKind::kWrongCheck}, 'S');
  EXPECT_EQ(plan.InForce(), "S check, every other reply noanswer");
  plan.Set({FaultKind::kDelay, sim::Millis{300}}, 'R', 2);
  EXPECT_EQ(plan.InForce(), "S check, R delay 300 ms, 2 more, every other reply noanswer");
  // A counted fault ends when spent, and says so.
  plan.Next('R');
  plan.Next('R');
  EXPECT_EQ(plan.InForce(), "S check, every other reply noanswer");
  plan.Set({FaultKind::kNone});
  EXPECT_EQ(plan.InForce(), "S check");
  plan.SetRandom({7, 5});
  EXPECT_EQ(plan.InForce(), "S check, random faults in 5 of 1000 replies, seed 7");
  plan.Clear();
  EXPECT_EQ(plan.InForce(), "none");
}

TEST(FaultsInForce, TheConsoleSaysThem) {
  const Output o = RunProgram(DRAVINK_SIM_PROGRAM, {"--pty"},
                              "status\nfault check S\nfault noanswer\nstatus\nfault off\nquit\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("all hung, flow 30.00 L/min, totals 0.00 0.00 0.00 0.00 0.00 "
                               "0.00\nfaults: none\n"));
  EXPECT_THAT(o.out, HasSubstr("fault check on S replies\n"));  // alone: nothing more to say
  EXPECT_THAT(o.out, HasSubstr("fault noanswer on every reply; in force: S check, every other "
                               "reply noanswer\n"));
  EXPECT_THAT(o.out, HasSubstr("\nfaults: S check, every other reply noanswer\nfaults off\n"));
}

}  // namespace
}  // namespace dravink::testing
