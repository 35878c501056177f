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

}  // namespace dravink::bench
