// A served line and the console behind one seam, so that the simulator's
// programs are the same on every system: ports/posix/line.cpp (termios and
// poll, ports/posix/serial.h) and ports/win32/line.cpp (a COM port, and a
// thread reading standard input).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dravink::ports {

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

class DeviceHold;  // the system's hold on a device

// A served device taken for this program alone before its line opens, as the
// port managers take theirs (an advisory lock, then TIOCEXCL): neither starts
// on a device the other has. A COM port opens for one program only anyway.
class DeviceClaim {
 public:
  DeviceClaim();
  DeviceClaim(const DeviceClaim&) = delete;
  DeviceClaim& operator=(const DeviceClaim&) = delete;
  ~DeviceClaim();
  // False, with why, when another program has path; a path that does not
  // open is left for the line to report.
  bool Take(const std::string& path, std::string& why);
  // Once the line has it open: no other open but root's.
  void Exclude();

 private:
  std::unique_ptr<DeviceHold> held_;  // POSIX: the claim's own descriptor
};

// Waits up to wait for bytes on any of lines (all opened by Line::Open) or
// input on the console, and reads what came: events[i] for lines[i]; a wait
// of 0 only looks. Returns what was typed since the last wait, without CR.
// Linux waits to the nanosecond with the finest timer slack; Windows to the
// millisecond, and at least one on each port.
std::string Wait(const std::vector<Line*>& lines, std::vector<LineEvents>& events,
                 std::chrono::nanoseconds wait);

}  // namespace dravink::ports
