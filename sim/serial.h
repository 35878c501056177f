// The program's serial device (Linux): a tty or pseudo-terminal in raw mode.
#pragma once

#include <cstddef>
#include <string>

namespace dravink::sim {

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

}  // namespace dravink::sim
