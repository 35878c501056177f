// The program's line and console behind one seam, so that main.cpp is the
// same on both systems: line_posix.cpp (termios and poll, sim/serial.h) and
// line_win32.cpp (a COM port, and a thread reading standard input).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dravink::sim {

#ifdef _WIN32
inline constexpr bool kHasOwnPty = false;
#else
inline constexpr bool kHasOwnPty = true;
#endif

// What one wait brought on one line.
struct LineEvents {
  enum class Device {
    kBytes,    // count bytes
    kNothing,  // no byte in time
    kHungUp,   // the peer is gone
    kFailed,   // another error
  };
  Device device = Device::kNothing;
  std::size_t count = 0;
  std::string reason;  // of a hang-up (may be empty) or a failure
  uint8_t bytes[256];
};

class Line {
 public:
  // Opens device raw at 9600 8N1 without flow control, or with ownPty a
  // pseudo-terminal of the program's own (kHasOwnPty), whose path it stores
  // in device. Null with the reason in error.
  static std::unique_ptr<Line> Open(std::string& device, bool ownPty, std::string& error);

  virtual ~Line() = default;
  // Writes all of bytes; false on an error.
  virtual bool Write(const uint8_t* bytes, std::size_t length) = 0;
};

// Waits up to wait for bytes on any of lines (all opened by Line::Open) or
// input on the console, and reads what came: events[i] for lines[i]; a wait
// of 0 only looks. Returns what was typed since the last wait, without CR.
// Linux waits to the nanosecond with the finest timer slack; Windows to the
// millisecond, and at least one on each port.
std::string Wait(const std::vector<Line*>& lines, std::vector<LineEvents>& events,
                 std::chrono::nanoseconds wait);

}  // namespace dravink::sim
