// dravink-sim's deadlines, recorded rather than timed: a reply is due after
// its time on the wire when --wire-time asks for it (and after a delay
// fault's delay always), and the loop never waits past the first deadline.
#include <gtest/gtest.h>

#include "sim/serve_timing.h"

namespace dravink::sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(ServeTiming, AReplyIsDueAfterItsWireTimeWhenAsked) {
  const SteadyTime received{milliseconds(1000)};
  Answer answer;
  answer.sent = 5;                             // an S request
  answer.length = 7;                           // its reply
  ASSERT_GT(answer.Wire(), milliseconds(12));  // 12 bytes at 9600 bit/s
  EXPECT_EQ(ReplyDue(received, answer, true), received + answer.Wire());
  EXPECT_EQ(ReplyDue(received, answer, false), received);
  answer.fault = {FaultKind::kDelay, Millis{300}};
  EXPECT_EQ(ReplyDue(received, answer, true), received + answer.Wire() + milliseconds(300));
  EXPECT_EQ(ReplyDue(received, answer, false), received + milliseconds(300));
}

TEST(ServeTiming, NoWaitRunsPastAReplysDeadline) {
  const SteadyTime now{milliseconds(1000)};
  const struct {
    std::vector<std::optional<SteadyTime>> due;
    nanoseconds wait;
  } cases[] = {
      {{}, kIdleWait},
      {{std::nullopt, std::nullopt}, kIdleWait},
      {{now + milliseconds(10)}, milliseconds(10) - kSpun},
      // The first deadline of any line, not of the first line.
      {{now + milliseconds(30), std::nullopt, now + milliseconds(5)}, milliseconds(5) - kSpun},
      {{now + milliseconds(200)}, kIdleWait},
      // Due within the spun stretch, or already past: no wait at all.
      {{now + microseconds(100)}, nanoseconds(0)},
      {{now - milliseconds(1)}, nanoseconds(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(WaitBefore(c.due, now), c.wait) << c.due.size();
}

}  // namespace
}  // namespace dravink::sim
