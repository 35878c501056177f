// A pseudo-terminal pair: the driver's side opens path(), the test plays the
// dispenser on the master side.
#pragma once

#include <chrono>
#include <string>

namespace dravink::testing {

class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  // Reads exactly n bytes from the master side, or what came before the timeout.
  std::string Read(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void Write(const std::string& bytes);
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open so the pair outlives the driver's close
  std::string path_;
};

}  // namespace dravink::testing
