// The lock layer of the Windows module: a critical section per line (never
// deleted while the driver lives).
#include <windows.h>

#include <new>

#include "platform/line_lock.h"

namespace dravink::platform {

namespace {
static_assert(sizeof(CRITICAL_SECTION) <= LineLock::kStorage);
CRITICAL_SECTION* Section(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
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

}  // namespace dravink::platform
