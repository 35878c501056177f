// A POSIX system's serial devices: terminals and pseudo-terminals in raw
// mode, held for one program, read and written without blocking.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dravink::ports {

// Sets fd raw at speed bit/s (9600 for a speed it has no name for), 8 data
// bits, no parity, one stop bit, no flow control; reads return at once
// (with O_NONBLOCK). False with the reason in errno.
bool SetRaw(int fd, int32_t speed = 9600);

// "path: device busy (another program has it open)"
std::string BusyText(const std::string& path);

// An open device's descriptor, owned, held for this program alone: an
// advisory lock (which stops root's opens too) and TIOCEXCL (every other
// open but root's), released when it closes.
class DeviceHold {
 public:
  DeviceHold() = default;
  explicit DeviceHold(int fd) : fd_(fd) {}
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;
  ~DeviceHold();

  int Fd() const { return fd_; }
  // Takes the advisory lock before any setting changes, so that a device in
  // use by another program stays as it is: empty, or why not (busy says
  // whether another program has it).
  std::string Lock(const std::string& path, bool& busy);
  // No other open but root's, until it closes.
  void Exclude();

 private:
  int fd_ = -1;
  bool exclusive_ = false;  // TIOCEXCL is ours to clear, not another program's
};

// Opens path non-blocking, raw, 9600 bit/s, 8 data bits, no parity, one stop
// bit, no flow control. Returns the descriptor, or -1 with the reason in error.
int OpenSerial(const std::string& path, std::string& error);

// A pseudo-terminal of the program's own: it serves the master, and holds the
// slave open so that the master never hangs up when a peer closes the slave;
// peers come and go on path.
struct OwnPty {
  int master = -1;
  int slave = -1;
  std::string path;
};

// Opens a new pseudo-terminal, raw at 9600 8N1 as OpenSerial sets a device.
// False with the reason in error.
bool OpenOwnPty(OwnPty& pty, std::string& error);

// What a read of the device after a poll gave.
struct DeviceRead {
  enum class Kind {
    kBytes,    // count bytes
    kNothing,  // no byte waiting
    kHungUp,   // the peer is gone: end of file, POLLHUP or EIO
    kFailed,   // another error
  };
  Kind kind = Kind::kNothing;
  std::size_t count = 0;
  int error = 0;  // errno of an EIO hang-up or a failure
};

// Reads up to capacity bytes when revents (from poll) says there is something
// to read or to hear: bytes, a hang-up or an error.
DeviceRead ReadDevice(int fd, short revents, unsigned char* bytes, std::size_t capacity);

// Writes all of bytes, waiting while the device is full; false on an error.
bool WriteAll(int fd, const unsigned char* bytes, std::size_t length);

// The system's own (ports/linux/): polls the first count of fds for up to
// wait, to the nanosecond where the system can; as poll, -1 with errno.
int PollFine(pollfd* fds, nfds_t count, std::chrono::nanoseconds wait);
// Lets this thread's waits end as close to their time as the system can.
void FineTimerSlack();

}  // namespace dravink::ports
