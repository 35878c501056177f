// What the benchmarks share: the allocation count of the process and a pause
// service that records what the driver asks for instead of sleeping.
#pragma once

#include <cstdint>

#include "platform/pause.h"

namespace dravink::bench {

// Calls of the global operator new since the program started, from every thread.
long Allocations();

class RecordingPause final : public platform::Pause {
 public:
  void Sleep(uint32_t ms) override { total += ms; }
  uint64_t total = 0;  // ms asked for
};

}  // namespace dravink::bench
