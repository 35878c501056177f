// What a port manager raises and stores: a device it cannot use, and the
// error codes of a channel besides those CheckReply stores. The tools
// report a SerialError as "error: …" with exit status 1.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dravink::ports {

// A channel has no device, or it cannot be opened.
class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another program has the device open.
class DeviceBusy : public SerialError {
 public:
  using SerialError::SerialError;
};

// Why a port manager's channel failed last, in English with its device
// ("cannot open /dev/ttyUSB0: No such file or directory"); empty while it
// works.
class DeviceFaults {
 public:
  virtual std::string Fault(int32_t channel) const = 0;

 protected:
  ~DeviceFaults() = default;
};

// Error codes of a channel, besides those CheckReply stores.
inline constexpr int32_t kErrorNotOpen = 1;  // Transfer on a channel that was never opened
inline constexpr int32_t kErrorDevice = 2;   // the device failed or is gone; reopened when back
inline constexpr int32_t kErrorTimeout = 3;  // nothing arrived in time

}  // namespace dravink::ports
