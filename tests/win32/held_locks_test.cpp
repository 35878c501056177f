// The line locks a thread holds, as the module's boundary releases them
// after a structured exception skipped their guards: never one released
// twice and another never released, however deep the holds nest.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <stdexcept>

#include "platform/line_lock.h"
#include "win32/held_locks.h"

namespace dravink::platform {
namespace {

DWORD WINAPI TryTake(void* lock) {
  auto& l = *static_cast<LineLock*>(lock);
  if (!l.try_lock()) return 0;
  l.unlock();
  return 1;
}

// Whether another thread can take lock now.
bool FreeForAnotherThread(LineLock& lock) {
  const HANDLE thread = CreateThread(nullptr, 0, TryTake, &lock, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD taken = 0;
  GetExitCodeThread(thread, &taken);
  CloseHandle(thread);
  return taken == 1;
}

TEST(HeldLocks, AreReleasedInnermostFirstDownToTheDepthAsked) {
  std::array<LineLock, 3> locks;
  locks[0].lock();
  locks[1].lock();
  locks[1].lock();  // re-entered: two holds to release
  locks[2].lock();
  ASSERT_EQ(HeldLockDepth(), 4u);
  ReleaseHeldLocks(1);
  EXPECT_EQ(HeldLockDepth(), 1u);
  EXPECT_FALSE(FreeForAnotherThread(locks[0]));
  EXPECT_TRUE(FreeForAnotherThread(locks[1]));
  EXPECT_TRUE(FreeForAnotherThread(locks[2]));
  locks[0].unlock();
  EXPECT_EQ(HeldLockDepth(), 0u);
  EXPECT_TRUE(FreeForAnotherThread(locks[0]));
}

// One hold past the record's room could not be released by a boundary: it
// is refused before the lock is entered, and every hold before it is
// released once.
TEST(HeldLocks, OneHoldMoreThanTheRecordHasRoomForIsRefused) {
  std::array<LineLock, 33> locks;
  std::size_t held = 0;
  for (LineLock& lock : locks) {
    try {
      lock.lock();
      ++held;
    } catch (const std::length_error&) {
      break;
    }
  }
  ASSERT_EQ(held, 32u);
  EXPECT_EQ(HeldLockDepth(), 32u);
  EXPECT_TRUE(FreeForAnotherThread(locks[32]));
  EXPECT_THROW(locks[32].try_lock(), std::length_error);
  ReleaseHeldLocks(0);
  EXPECT_EQ(HeldLockDepth(), 0u);
  for (LineLock& lock : locks) EXPECT_TRUE(FreeForAnotherThread(lock));
}

}  // namespace
}  // namespace dravink::platform
