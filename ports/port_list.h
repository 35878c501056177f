// The serial devices present and what the system knows of each, so that a
// technician can tell which name to give --device (ports/linux/port_list.cpp,
// ports/win32/port_list.cpp).
#pragma once

#include <string>
#include <vector>

namespace dravink::ports {

struct ListedPort {
  enum class Use { kFree, kBusy, kUnknown };
  std::string path;                // what --device takes: /dev/ttyUSB0, COM5
  std::string driver;              // ftdi_sio, serial8250; \Device\VCP0 on Windows
  std::vector<std::string> names;  // stable names: /dev/serial/by-id/…
  Use use = Use::kUnknown;
  std::string holder;  // busy: who has it, when known; unknown: why not known
};

// The serial devices the system lists, each with whether it is free.
std::vector<ListedPort> ListPorts();
// One device by its path, as --device names it.
ListedPort DescribePort(const std::string& path);

#ifndef _WIN32
// The system's folders: /sys, /dev and /proc on a running system; a test
// gives a tree of its own.
struct SystemFolders {
  std::string sys = "/sys", dev = "/dev", proc = "/proc";
};
// ttyS (those with a UART behind them), ttyUSB and ttyACM from sysfs, with
// their drivers, their names under dev/serial/by-id, and busy when a
// process has one open (proc/*/fd) or holds it for itself (TIOCEXCL, flock).
std::vector<ListedPort> ListPorts(const SystemFolders& folders);
ListedPort DescribePort(const std::string& path, const SystemFolders& folders);
#endif

}  // namespace dravink::ports
