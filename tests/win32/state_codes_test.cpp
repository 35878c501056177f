// host.h's state codes and their predicates, the plain C a host compiles
// against, say what the driver's own table of line facts says.
#include <gtest/gtest.h>

#include "dravink/host.h"
#include "link/line_facts.h"

namespace {

using namespace dravink::link;

TEST(StateCodes, HostHeaderNamesTheDriversClasses) {
  EXPECT_EQ(DRAVINK_STATE_FREE, kStateFree);
  EXPECT_EQ(DRAVINK_STATE_DOSE_TAKEN, kStateDoseTaken);
  EXPECT_EQ(DRAVINK_STATE_FUELLING, kStateFuelling);
  EXPECT_EQ(DRAVINK_STATE_DOSE_ENDED, kStateDoseEnded);
  EXPECT_EQ(DRAVINK_STATE_NOZZLE_LIFTED, kStateNozzleLifted);
  EXPECT_EQ(DRAVINK_STATE_STARTED, kStateStarted);
  EXPECT_EQ(DRAVINK_STATE_UNKNOWN, kStateUnknown);
}

TEST(StateCodes, HostHeaderPredicatesAgreeOnEveryCode) {
  for (unsigned code = 0; code <= 0xFF; ++code) {
    const auto c = static_cast<uint8_t>(code);
    EXPECT_EQ(DRAVINK_STATE_CLASS(c), StateClass(c)) << code;
    EXPECT_EQ(DRAVINK_STATE_NOZZLE(c), StateNozzle(c)) << code;
    EXPECT_EQ(DRAVINK_STATE_ACCEPTS_PRESET(c), AcceptsPreset(c)) << code;
    EXPECT_EQ(DRAVINK_STATE_READS_RUNNING(c), IsFuelling(c)) << code;
  }
}

}  // namespace
