// What the monitor's tests feed it: bytes heard at times after a fixed start.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/commands/monitor.h"

namespace dravink::cli::feed {

// 2026-12-18T21:45:40.000000Z, and times after it.
inline const MonitorTime kStart = MonitorTime{} + std::chrono::seconds(1797630340);
inline MonitorTime At(double ms) {
  return kStart + std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
}

// Bytes heard: which way, when (ms after kStart), what.
struct Heard_ {
  Heard from;
  double ms;
  std::string bytes;
};

}  // namespace dravink::cli::feed
