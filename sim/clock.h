// Simulated time. Fuelling advances with the clock the dispensers are given:
// tests and benchmarks step a manual clock, the program runs on a steady one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace dravink::sim {

using Millis = std::chrono::milliseconds;

class Clock {
 public:
  // Time since an arbitrary origin; never goes back.
  virtual Millis Now() const = 0;

 protected:
  ~Clock() = default;
};

// Moves only when told to; safe to advance from one thread while others read.
class ManualClock final : public Clock {
 public:
  Millis Now() const override { return Millis(now_.load(std::memory_order_relaxed)); }
  void Advance(Millis by) { now_.fetch_add(by.count(), std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> now_{0};
};

class SteadyClock final : public Clock {
 public:
  Millis Now() const override {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - origin_);
  }

 private:
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace dravink::sim
