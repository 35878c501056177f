/*
 * Runs the simulator as a child process and talks to it over two pipes, one to its standard input
 * and one from its standard output, with standard error discarded. Send writes a command and then
 * takes lines through ReadLine until the answer turns up, so both draw on the text buffered in
 * pending_. Destruction asks the child to quit and reaps it.
 */
#include "sim_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace dravink::bench {

SimProgram::SimProgram(const std::vector<std::string>& args) {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the parent's pipe ends; the dup2 copies at 0 and
  // 1 lack the flag and stay open.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string program = DRAVINK_SIM_PROGRAM;
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  // Borrowed pointers: the strings must outlive the spawn call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (failed) throw std::runtime_error("cannot start " + program);
}

SimProgram::~SimProgram() {
  if (::write(input_, "quit\n", 5) != 5) ::kill(pid_, SIGKILL);
  ::close(input_);
  // Its console goes on printing until it reads the quit: keep the pipe open and empty.
  ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
  // Zero means still running. At 10 ms a round, the kill comes after about 2 s, and the loop goes
  // on until the child is reaped.
  for (int waited = 0; ::waitpid(pid_, nullptr, WNOHANG) == 0; ++waited) {
    if (waited == 200) ::kill(pid_, SIGKILL);
    char buf[512];
    while (::read(output_, buf, sizeof buf) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(output_);
}

std::string SimProgram::ReadLine() {
  while (pending_.find('\n') == std::string::npos) {
    char buf[512];
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n <= 0) return {};
    // One read may bring several lines: from "a\nb\n" this call returns "a" and "b\n" stays for
    // the next.
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  const auto end = pending_.find('\n');
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return line;
}

void SimProgram::Send(const std::string& command, const std::string& answer) {
  const std::string line = command + "\n";
  if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("dravink-sim does not read its console");
  // Lines passed over here are consumed, and no later ReadLine returns them.
  for (std::string got; (got = ReadLine()).find(answer) == std::string::npos;)
    if (got.empty()) throw std::runtime_error("dravink-sim ended before it answered " + command);
}

}  // namespace dravink::bench
