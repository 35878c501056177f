/*
 * Supplies the real blocking pause as one shared object, built on the first call and reused by
 * later ones.
 */
#include <chrono>
#include <thread>

#include "platform/pause.h"

namespace dravink::platform {

namespace {
class StdSleep final : public Pause {
 public:
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};
}  // namespace

Pause& SleepingPause() {
  static StdSleep pause;
  return pause;
}

}  // namespace dravink::platform
