// What the benchmarks share: the allocation count of the process, a pause
// service that records what the driver asks for instead of sleeping, and a
// payload framed as on the line.
#pragma once

#include <cstdint>
#include <string>

#include "link/frame.h"
#include "platform/pause.h"

namespace dravink::bench {

// Calls of the global operator new since the program started, from every thread.
long Allocations();

class RecordingPause final : public platform::Pause {
 public:
  void Sleep(uint32_t ms) override { total += ms; }
  uint64_t total = 0;  // ms asked for
};

// STX, the payload, its check byte.
inline std::string Framed(const std::string& payload) {
  std::string frame(1, static_cast<char>(link::kStx));
  frame += payload;
  frame += static_cast<char>(
      link::CheckByte(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  return frame;
}

}  // namespace dravink::bench
