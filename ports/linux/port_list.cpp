// The serial devices on Linux: sysfs, /dev/serial/by-id and /proc.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ports/device_holder.h"
#include "ports/port_list.h"
#include "ports/posix/serial.h"

namespace dravink::ports {

namespace fs = std::filesystem;

namespace {

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The device a link leads to, as an absolute path; the path itself when it
// is none.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

// Free or busy, without disturbing a program that has it: a device open
// anywhere is busy before it is opened here.
void Probe(ListedPort& d, const SystemFolders& folders) {
  const fs::path device = Resolved(d.path);
  const auto users = DeviceUsers(device, folders.proc, {std::to_string(::getpid())});
  if (!users.empty()) d.holder = users.front().Text();
  if (!d.holder.empty()) {
    d.use = ListedPort::Use::kBusy;
    return;
  }
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EBUSY) {
      d.use = ListedPort::Use::kBusy;  // held exclusively (TIOCEXCL)
      d.holder = "another program, for itself";
    } else {
      d.use = ListedPort::Use::kUnknown;
      d.holder = std::strerror(error);
      if (error == EACCES) d.holder += " (is the user in the device's group, dialout?)";
    }
    return;
  }
  DeviceHold held(fd);
  bool busy = false;
  if (!held.Lock(d.path, busy).empty()) {
    d.use = ListedPort::Use::kBusy;
    d.holder = "another program, locked";
  } else {
    d.use = ListedPort::Use::kFree;
  }
}

// The by-id names of every device: its real path → the names.
std::vector<std::pair<fs::path, std::string>> StableNames(const SystemFolders& folders) {
  std::vector<std::pair<fs::path, std::string>> names;
  std::error_code ec;
  for (const auto& link : fs::directory_iterator(fs::path(folders.dev) / "serial" / "by-id", ec))
    names.emplace_back(Resolved(link.path()), link.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

ListedPort Describe(const fs::path& path, const std::string& tty, const SystemFolders& folders,
                    const std::vector<std::pair<fs::path, std::string>>& names) {
  ListedPort d;
  d.path = path.string();
  std::error_code ec;
  const fs::path driver =
      fs::read_symlink(fs::path(folders.sys) / "class" / "tty" / tty / "device" / "driver", ec);
  if (!ec) d.driver = driver.filename().string();
  const fs::path real = Resolved(path);
  for (const auto& [target, name] : names)
    if (target == real) d.names.push_back(name);
  Probe(d, folders);
  return d;
}

// ttyS10 after ttyS9.
bool Before(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& name) {
    const std::size_t digits = name.find_first_of("0123456789");
    return std::make_pair(name.substr(0, digits), std::stoul(name.substr(digits)));
  };
  return split(a) < split(b);
}

}  // namespace

std::vector<ListedPort> ListPorts(const SystemFolders& folders) {
  static const std::regex kSerial("tty(S|USB|ACM)[0-9]+");
  std::vector<std::string> ttys;
  std::error_code ec;
  const fs::path classTty = fs::path(folders.sys) / "class" / "tty";
  for (const auto& entry : fs::directory_iterator(classTty, ec)) {
    const std::string name = entry.path().filename();
    if (!std::regex_match(name, kSerial)) continue;
    // The kernel makes ttyS0 to ttyS3 (or more) whether a UART is there or not.
    if (name.rfind("ttyS", 0) == 0 && FirstLine(entry.path() / "type") == "0") continue;
    ttys.push_back(name);
  }
  std::sort(ttys.begin(), ttys.end(), Before);
  const auto names = StableNames(folders);
  std::vector<ListedPort> devices;
  for (const auto& tty : ttys)
    devices.push_back(Describe(fs::path(folders.dev) / tty, tty, folders, names));
  return devices;
}

ListedPort DescribePort(const std::string& path, const SystemFolders& folders) {
  return Describe(path, Resolved(path).filename().string(), folders, StableNames(folders));
}

std::vector<ListedPort> ListPorts() {
  return ListPorts(SystemFolders{});
}

ListedPort DescribePort(const std::string& path) {
  return DescribePort(path, SystemFolders{});
}

}  // namespace dravink::ports
