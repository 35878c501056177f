// The re-entrant lock of one dispenser line. Its storage lives inside the
// driver object (no allocation); the platform supplies the implementation:
// std::recursive_mutex natively, a critical section in the Windows module.
#pragma once

#include <cstddef>

namespace dravink::platform {

class LineLock {
 public:
  LineLock();
  ~LineLock();
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;

  void lock();
  void unlock();
  bool try_lock();

  static constexpr std::size_t kStorage = 64;

 private:
  alignas(16) unsigned char storage_[kStorage];
};

// Holds a line's lock for a scope; released on every way out.
class LineLockGuard {
 public:
  explicit LineLockGuard(LineLock& lock) : lock_(lock) { lock_.lock(); }
  ~LineLockGuard() { lock_.unlock(); }
  LineLockGuard(const LineLockGuard&) = delete;
  LineLockGuard& operator=(const LineLockGuard&) = delete;

 private:
  LineLock& lock_;
};

// The same lock for what threads share elsewhere than on a line (std::mutex
// is not in every MinGW).
using Mutex = LineLock;
using MutexGuard = LineLockGuard;

}  // namespace dravink::platform
