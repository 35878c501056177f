// The locks of the Windows build: a critical section each (never deleted:
// a driver is never freed), and each thread's record of the locks it holds,
// which the module's boundary releases after a fault (held_locks.h), with
// the exchange the thread runs (thread_exchange.h) in the same slot.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>

#include "platform/line_lock.h"
#include "platform/thread_exchange.h"
#include "win32/held_locks.h"
#include "win32/thread_slot.h"

namespace dravink::platform {

namespace {
static_assert(sizeof(CRITICAL_SECTION) <= LineLock::kStorage);
CRITICAL_SECTION* Section(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

// The locks this thread entered and has not left, innermost last. The
// driver nests a few at most (the dialog's, an entry's, one it calls).
struct Held {
  static constexpr std::size_t kRoom = 32;
  LineLock* locks[kRoom];
  std::size_t depth;
  void* exchange;
  bool Idle() const noexcept { return depth == 0 && exchange == nullptr; }
};
constinit win32::ThreadSlot<Held> gHeld;
void NTAPI OnLoaderEvent(PVOID, DWORD reason, PVOID reserved) {
  gHeld.OnLoaderEvent(reason, reserved);
}
__attribute__((used, section(".CRT$XLB"))) PIMAGE_TLS_CALLBACK gOnLoaderEvent = OnLoaderEvent;

// The calling thread's record, with room for one more lock. A lock that
// could not be released at a boundary would stay held for good, so one
// that cannot be recorded is refused before it is entered.
Held& RoomForOne() {
  Held* held = gHeld.Get();
  if (held == nullptr) throw std::bad_alloc();
  if (held->depth == Held::kRoom) throw std::length_error("line locks nested too deep");
  return *held;
}

// Guards leave in the reverse order of entering; search all the same.
void Leave(LineLock* lock) {
  Held* held = gHeld.Get();
  if (held == nullptr) return;  // only after the module's detach
  for (std::size_t i = held->depth; i-- > 0;) {
    if (held->locks[i] != lock) continue;
    std::copy(held->locks + i + 1, held->locks + held->depth, held->locks + i);
    --held->depth;
    return;
  }
}
}  // namespace

LineLock::LineLock() {
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
LineLock::~LineLock() {}  // locks live as long as their driver, which is never freed
void LineLock::lock() {
  Held& held = RoomForOne();
  EnterCriticalSection(Section(storage_));
  held.locks[held.depth++] = this;
}
void LineLock::unlock() {
  Leave(this);
  LeaveCriticalSection(Section(storage_));
}
bool LineLock::try_lock() {
  Held& held = RoomForOne();
  if (TryEnterCriticalSection(Section(storage_)) == 0) return false;
  held.locks[held.depth++] = this;
  return true;
}

std::size_t HeldLockDepth() noexcept {
  Held* held = gHeld.Get();
  return held == nullptr ? 0 : held->depth;
}

void** ThreadExchange() noexcept {
  Held* held = gHeld.Get();
  return held == nullptr ? nullptr : &held->exchange;
}

void ReleaseHeldLocks(std::size_t depth) noexcept {
  Held* held = gHeld.Get();
  if (held == nullptr) return;
  while (held->depth > depth) held->locks[held->depth - 1]->unlock();
}

}  // namespace dravink::platform
