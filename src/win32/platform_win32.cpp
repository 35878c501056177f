// The lock layer of the Windows module: a critical section per line (never
// deleted while the driver lives).
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "platform/line_lock.h"
#include "win32/held_locks.h"

namespace dravink::platform {

namespace {
static_assert(sizeof(CRITICAL_SECTION) <= LineLock::kStorage);
CRITICAL_SECTION* Section(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

// The locks this thread entered and has not left, innermost last. The
// driver nests a few at most (the dialog's, an entry's, one it calls); past
// kTracked an entry is counted but cannot be released by a boundary.
struct Held {
  static constexpr std::size_t kTracked = 32;
  LineLock* locks[kTracked];
  std::size_t depth;
};
thread_local Held held;

void Enter(LineLock* lock) {
  if (held.depth < Held::kTracked) held.locks[held.depth] = lock;
  ++held.depth;
}

// Guards leave in the reverse order of entering; search all the same.
void Leave(LineLock* lock) {
  const std::size_t tracked = std::min(held.depth, Held::kTracked);
  for (std::size_t i = tracked; i-- > 0;) {
    if (held.locks[i] != lock) continue;
    std::copy(held.locks + i + 1, held.locks + tracked, held.locks + i);
    break;
  }
  --held.depth;
}
}  // namespace

LineLock::LineLock() {
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
LineLock::~LineLock() {}  // locks live as long as their driver, which is never freed
void LineLock::lock() {
  EnterCriticalSection(Section(storage_));
  Enter(this);
}
void LineLock::unlock() {
  Leave(this);
  LeaveCriticalSection(Section(storage_));
}
bool LineLock::try_lock() {
  if (TryEnterCriticalSection(Section(storage_)) == 0) return false;
  Enter(this);
  return true;
}

std::size_t HeldLockDepth() noexcept {
  return held.depth;
}

void ReleaseHeldLocks(std::size_t depth) noexcept {
  while (held.depth > depth) {
    if (held.depth > Held::kTracked)
      --held.depth;
    else
      held.locks[held.depth - 1]->unlock();
  }
}

}  // namespace dravink::platform
