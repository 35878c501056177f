// The pollers of scan and watch, in process on the built-in simulator.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <set>
#include <sstream>
#include <thread>

#include "cli/session/polling.h"

namespace dravink::cli {
namespace {

// Each line's thread asks for the finest timer slack: the kernel would
// otherwise end each of a poll's sleeps up to 50 µs late.
TEST(LinePollers, PollOnThreadsWithTheFinestTimerSlack) {
  Settings settings;
  settings.lines = {1, 2};
  std::ostringstream out, err;
  Session session(settings, out, err);
  std::set<int> slacks;  // written by the line threads one at a time
  platform::LineLock lock;
  {
    LinePollers pollers(session, 0, 2, [&](const Sample&) {
      const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      platform::LineLockGuard held(lock);
      slacks.insert(slack);
    });
    while (!pollers.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(slacks, std::set<int>{1});
}

}  // namespace
}  // namespace dravink::cli
