/*
 * Builds a std::recursive_mutex inside the lock object's own byte storage, so the destructor must
 * end its life by hand.
 */
#include <mutex>
#include <new>

#include "platform/line_lock.h"

namespace dravink::platform {

namespace {
// Placement new below would write past storage_ if the mutex were larger.
static_assert(sizeof(std::recursive_mutex) <= LineLock::kStorage);
std::recursive_mutex& Native(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
}  // namespace

LineLock::LineLock() {
  new (storage_) std::recursive_mutex();
}
LineLock::~LineLock() {
  Native(storage_).~recursive_mutex();
}
void LineLock::lock() {
  Native(storage_).lock();
}
void LineLock::unlock() {
  Native(storage_).unlock();
}
bool LineLock::try_lock() {
  return Native(storage_).try_lock();
}

}  // namespace dravink::platform
