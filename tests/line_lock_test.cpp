/*
 * Checks what the per-line locks promise: the holding thread can take its line again, other
 * threads wait for it, and the remaining lines stay available meanwhile.
 */
#include "platform/line_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "driver/vm30.h"
#include "support/recording_pause.h"
#include "support/scripted_port_manager.h"
#include "table/vm30_table.h"

namespace dravink {
namespace {

using namespace std::chrono_literals;

TEST(LineLock, IsReentrantOnOneThread) {
  platform::LineLock lock;
  platform::LineLockGuard outer(lock);
  {
    platform::LineLockGuard inner(lock);
    // This third hold needs its own unlock, or the lock would still be held after both guards are
    // gone.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
  }
  // Still held once: another thread cannot take it.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.try_lock(); }).get());
}

TEST(LineLock, SecondThreadWaitsWhileOtherLinesGoAhead) {
  testing::ScriptedPortManager ports;
  testing::RecordingPause pause;
  TVM30 driver(0, &ports, pause, kVM30Operations);
  std::atomic<bool> released{false};
  driver.LineLock[1].lock();
  auto sameLine = std::async(std::launch::async, [&] {
    platform::LineLockGuard guard(driver.LineLock[1]);
    return released.load();
  });
  auto otherLine = std::async(std::launch::async, [&] {
    platform::LineLockGuard guard(driver.LineLock[3]);
    return !released.load();
  });
  EXPECT_TRUE(otherLine.get());  // went ahead while line 1 was held
  EXPECT_EQ(sameLine.wait_for(50ms), std::future_status::timeout);
  // Must precede the unlock: sameLine reads the flag once it has the lock and could otherwise
  // still see false.
  released = true;
  driver.LineLock[1].unlock();
  EXPECT_TRUE(sameLine.get());  // it got the lock only after the release
}

}  // namespace
}  // namespace dravink
