// The monitor's taps: receive-only serial devices, opened for reading alone
// and never written (ports/posix/tap.cpp; ports/win32/tap.cpp on Windows).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dravink::ports {

class Tap {
 public:
  // Opens name for reading, raw at 9600 8N1; null with the reason in error.
  static std::unique_ptr<Tap> Open(const std::string& name, std::string& error);
  virtual ~Tap() = default;
};

// What one wait brought from one tap.
struct TapRead {
  enum class Kind { kNothing, kBytes, kGone };
  Kind kind = Kind::kNothing;
  std::size_t count = 0;
  std::string reason;  // of kGone
  uint8_t bytes[512];
};

// Waits up to wait for bytes on any of taps (every one open) and reads what
// came: reads[i] for taps[i], each read after the one before it.
void WaitTaps(const std::vector<Tap*>& taps, std::vector<TapRead>& reads,
              std::chrono::milliseconds wait);

}  // namespace dravink::ports
