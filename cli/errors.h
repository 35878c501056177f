// What the command-line host reports as "error: …" with exit status 1: a
// device or a module it cannot use. Shared by the port managers of both
// systems and by the module adapter.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dravink::cli {

class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A channel has no device, or it cannot be opened.
class SerialError : public HostError {
 public:
  using HostError::HostError;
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

}  // namespace dravink::cli
