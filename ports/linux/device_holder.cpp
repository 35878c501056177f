/*
 * Finds who has a device open by walking the numbered folders of proc and comparing where each
 * descriptor's link leads with the device's path. For a pseudo-terminal it also matches the index
 * in a ptmx descriptor's fdinfo, which marks a holder as the far end. Processes whose descriptor
 * folder may not be opened are left out without an error.
 */
#include "ports/device_holder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace dravink::ports {

namespace fs = std::filesystem;

namespace {

// N of /dev/pts/N; -1 for any other device.
long PtyIndex(const std::string& device) {
  const std::string pts = "/dev/pts/";
  // /dev/pts/7 gives 7, while /dev/pts/ and /dev/pts/ptmx stop here, so stol sees digits only.
  if (device.rfind(pts, 0) != 0 || device.size() == pts.size() ||
      device.find_first_not_of("0123456789", pts.size()) != std::string::npos)
    return -1;
  return std::stol(device.substr(pts.size()));
}

// The pseudo-terminal a master's descriptor serves, from its fdinfo; -1 when
// it tells none.
long MasterOf(const fs::path& fdinfo) {
  std::ifstream in(fdinfo);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tty-index:", 0) == 0) return std::atol(line.c_str() + 10);
  return -1;
}

}  // namespace

std::vector<DeviceUser> DeviceUsers(const std::string& device, const std::string& proc,
                                    const std::vector<std::string>& skip) {
  const long pty = PtyIndex(device);
  std::vector<DeviceUser> users;
  std::error_code ec;
  for (const auto& process : fs::directory_iterator(proc, ec)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        std::find(skip.begin(), skip.end(), pid) != skip.end())
      continue;
    bool holds = false, master = false;
    std::error_code denied;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", denied)) {
      std::error_code gone;
      const fs::path target = fs::read_symlink(fd.path(), gone);
      // Compared as text, so a symbolic link given as device would not match.
      if (target == device) holds = true;
      if (pty >= 0 && target.filename() == "ptmx" &&
          MasterOf(process.path() / "fdinfo" / fd.path().filename()) == pty)
        master = true;
    }
    // A process with the master alone is not listed.
    if (!holds) continue;
    std::ifstream comm(process.path() / "comm");
    std::string name;
    std::getline(comm, name);
    users.push_back({pid, name, master});
  }
  return users;
}

}  // namespace dravink::ports
