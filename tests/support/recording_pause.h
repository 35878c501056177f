// A pause service that records the requested pauses instead of sleeping.
#pragma once

#include <mutex>
#include <vector>

#include "platform/pause.h"

namespace dravink::testing {

class RecordingPause final : public platform::Pause {
 public:
  void Sleep(uint32_t ms) override {
    std::lock_guard lock(mutex_);
    pauses_.push_back(ms);
  }
  std::vector<uint32_t> Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    pauses_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> pauses_;
};

}  // namespace dravink::testing
