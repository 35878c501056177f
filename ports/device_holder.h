// Who has a serial device open: `dravink ports` shows it, and the serial
// port manager refuses a device another program holds without a lock.
#pragma once

#include <string>
#include <vector>

namespace dravink::ports {

// A process that has a device open.
struct DeviceUser {
  std::string pid, name;
  // It holds the master side too of the pseudo-terminal that device is: the
  // line's far end (a simulator serving it, a relay), not a rival for it.
  bool farEnd = false;
  // "python3 (pid 4242)"
  std::string Text() const { return (name.empty() ? "process" : name) + " (pid " + pid + ")"; }
};

// The processes this one may see (proc/PID/fd), but those in skip (process
// ids), that have device (a path as the system resolves it) open.
std::vector<DeviceUser> DeviceUsers(const std::string& device, const std::string& proc,
                                    const std::vector<std::string>& skip);

}  // namespace dravink::ports
