// Two pseudo-terminals joined like a null-modem cable by a relay process of
// their own: the host opens HostPath(), the dispenser DispenserPath(), and
// the relay's time is charged to neither end's process.
#pragma once

#include <string>

namespace dravink::bench {

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& HostPath() const { return host_; }
  const std::string& DispenserPath() const { return dispenser_; }

 private:
  std::string host_, dispenser_;
  int relay_ = -1;  // process id
};

// A pseudo-terminal whose other end is held and never read or answered.
class SilentPty {
 public:
  SilentPty();
  ~SilentPty();
  SilentPty(const SilentPty&) = delete;
  SilentPty& operator=(const SilentPty&) = delete;
  const std::string& Path() const { return path_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

}  // namespace dravink::bench
