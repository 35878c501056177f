// Two pseudo-terminals joined like a null-modem cable: one program opens
// HostPath(), the other DispenserPath(), and every byte that crosses is kept
// with its direction, as a line monitor would show it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace dravink::testing {

class PtyLink {
 public:
  PtyLink();
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  const std::string& HostPath() const { return host_.path; }
  const std::string& DispenserPath() const { return dispenser_.path; }
  std::string ToDispenser();  // everything sent by the host so far
  std::string ToHost();       // everything the dispenser answered so far

 private:
  struct End {
    int master = -1, slave = -1;
    std::string path;
  };
  void Relay();

  End host_, dispenser_;
  std::mutex mutex_;
  std::string toDispenser_, toHost_;
  std::atomic<bool> stop_{false};
  std::thread relay_;
};

}  // namespace dravink::testing
