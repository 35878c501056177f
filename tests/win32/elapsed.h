// How long a call took, by the performance counter the pauses are
// measured by.
#pragma once

#include <windows.h>

#include <cstdint>

namespace dravink::wine {

inline int64_t CounterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

inline double CounterMilliseconds(int64_t ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

template <class F>
double MillisecondsOf(F&& call) {
  const int64_t start = CounterNow();
  call();
  return CounterMilliseconds(CounterNow() - start);
}

}  // namespace dravink::wine
