// The program's serial device (Linux): a tty or pseudo-terminal in raw mode.
#pragma once

#include <string>

namespace dravink::sim {

// Opens path non-blocking, raw, 9600 bit/s, 8 data bits, no parity, one stop
// bit, no flow control. Returns the descriptor, or -1 with the reason in error.
int OpenSerial(const std::string& path, std::string& error);

// Writes all of bytes, waiting while the device is full; false on an error.
bool WriteAll(int fd, const unsigned char* bytes, std::size_t length);

}  // namespace dravink::sim
