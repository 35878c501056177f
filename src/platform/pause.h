// The fixed pauses of the protocol (10, 50, 1000, 1300 ms) go through this
// service so that tests and benchmarks can record them instead of sleeping.
#pragma once

#include <cstdint>

namespace dravink::platform {

class Pause {
 public:
  virtual void Sleep(uint32_t ms) = 0;

 protected:
  ~Pause() = default;
};

// The platform's blocking sleep on the calling thread.
Pause& SleepingPause();

}  // namespace dravink::platform
