// The lock and pause layers of the Windows module: a critical section per
// line (never deleted while the driver lives) and the Win32 Sleep.
#include <windows.h>

#include <new>

#include "platform/line_lock.h"
#include "platform/pause.h"

namespace dravink::platform {

namespace {
static_assert(sizeof(CRITICAL_SECTION) <= LineLock::kStorage);
CRITICAL_SECTION* Section(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

class Win32Sleep final : public Pause {
 public:
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};
}  // namespace

LineLock::LineLock() {
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
LineLock::~LineLock() {}  // locks live as long as their driver, which is never freed
void LineLock::lock() {
  EnterCriticalSection(Section(storage_));
}
void LineLock::unlock() {
  LeaveCriticalSection(Section(storage_));
}
bool LineLock::try_lock() {
  return TryEnterCriticalSection(Section(storage_)) != 0;
}

Pause& SleepingPause() {
  static Win32Sleep pause;
  return pause;
}

}  // namespace dravink::platform
