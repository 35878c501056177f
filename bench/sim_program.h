// dravink-sim started with arguments, its console on a pipe, until destroyed.
#pragma once

#include <string>
#include <vector>

namespace dravink::bench {

class SimProgram {
 public:
  explicit SimProgram(const std::vector<std::string>& args);
  ~SimProgram();
  SimProgram(const SimProgram&) = delete;
  SimProgram& operator=(const SimProgram&) = delete;

  // The next line it printed, without its end; empty once it has ended.
  std::string ReadLine();
  // A command on its console; its answer is the first line read after it
  // that contains answer, which it waits for.
  void Send(const std::string& command, const std::string& answer);

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

}  // namespace dravink::bench
