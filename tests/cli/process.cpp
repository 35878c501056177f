/*
 * Starts programs with fork and exec and talks to them over pipes or a pseudo-terminal. RunProgram
 * feeds one program its input, drains both outputs until they end, then reaps it. Background keeps
 * its program running and gathers output in seen_, which WaitFor leaves whole and Through
 * consumes. Both start through Spawn, which ignores SIGPIPE for the whole test process, so that
 * writing to a program that has gone fails instead of killing the tests.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace dravink::testing {

namespace {

// The pointers borrow from program and args, which must outlive the exec call. The null at the end
// is how execv finds the end of the list.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts program with its standard streams on new pipes; standard input on
// a pseudo-terminal when terminal is set (in is its master side then).
int Spawn(const std::string& program, const std::vector<std::string>& args, int& in, int& out,
          int* err, bool terminal = false, const Screen* screen = nullptr) {
  ::signal(SIGPIPE, SIG_IGN);
  int i[2], o[2], e[2];
  if (screen) {
    termios lines{};
    ::cfmakeraw(&lines);  // no output processing: the bytes as written
    // cfmakeraw turned line mode off. With it back on, input reaches the program a whole line at a
    // time, while echo stays off.
    lines.c_lflag |= ICANON;
    winsize size{screen->rows, screen->columns, 0, 0};
    int master, slave;
    if (::openpty(&master, &slave, nullptr, &lines, &size)) throw std::runtime_error("openpty");
    auto argv = Argv(program, args);
    const int pid = ::fork();
    if (pid == 0) {
      for (int fd : {0, 1, 2}) ::dup2(slave, fd);
      ::close(slave), ::close(master);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(slave);
    in = master, out = ::dup(master);
    return pid;
  }
  if (terminal) {
    termios lines{};
    ::cfmakeraw(&lines);
    lines.c_lflag |= ICANON;  // whole lines, no echo
    // The slave goes in i[0] and the master in i[1], the same read and write ends a pipe would
    // give, so the code below serves both cases.
    if (::openpty(&i[1], &i[0], nullptr, &lines, nullptr)) throw std::runtime_error("openpty");
  } else if (::pipe(i)) {
    throw std::runtime_error("pipe");
  }
  if (::pipe(o) || ::pipe(e)) throw std::runtime_error("pipe");
  // Built before the fork, so that the child allocates nothing between fork and exec.
  auto argv = Argv(program, args);
  const int pid = ::fork();
  if (pid == 0) {
    ::dup2(i[0], 0);
    ::dup2(o[1], 1);
    ::dup2(err ? e[1] : o[1], 2);
    // The child must not keep i[1], or it would hold its own input open and never see the end of
    // it. The parent drops its copies of the write ends for the same reason: its reads end only
    // when every writer has closed.
    for (int fd : {i[0], i[1], o[0], o[1], e[0], e[1]}) ::close(fd);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(i[0]), ::close(o[1]), ::close(e[1]);
  in = i[1], out = o[0];
  if (err) {
    *err = e[0];
  } else {
    ::close(e[0]);
  }
  return pid;
}

// Blocks until the child ends. An exit with 3 gives 3, and death by SIGKILL, signal 9, gives 137.
int Reap(int pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Output RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input, int timeoutMs) {
  int in, out, err;
  const int pid = Spawn(program, args, in, out, &err);
  std::size_t written = 0;
  // With no input the program sees end of file at once. The -1 marks the descriptor closed, and
  // poll skips negative ones.
  if (input.empty()) ::close(in), in = -1;
  Output result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out >= 0 || err >= 0) {
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Time running out and a failing poll end the same way: the program is killed, and the output
    // read so far is still returned.
    if (left.count() <= 0 || ::poll(fds, 3, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // A pipe whose writer has closed may report only POLLHUP. The read then returns 0, which is
      // what closes the descriptor and lets the loop end.
      if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      int& fd = k == 0 ? out : err;
      if (n <= 0) {
        ::close(fd), fd = -1;
      } else {
        (k == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
    if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
      // A write may take only part of the input, so written keeps the place. A program that has
      // stopped reading makes it fail, and the input is closed early.
      const ssize_t n = ::write(in, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == input.size()) ::close(in), in = -1;
    }
  }
  for (int fd : {in, out, err})
    if (fd >= 0) ::close(fd);
  result.status = Reap(pid);
  return result;
}

Background::Background(const std::string& program, const std::vector<std::string>& args,
                       bool terminal) {
  pid_ = Spawn(program, args, in_, out_, nullptr, terminal);
}

Background::Background(const std::string& program, const std::vector<std::string>& args,
                       Screen screen) {
  pid_ = Spawn(program, args, in_, out_, nullptr, false, &screen);
}

Background::~Background() {
  // A status of -1 means Wait has not reaped the program. Once it has, the process id may belong
  // to another process and must not be signalled.
  if (status_ < 0) {
    ::kill(pid_, SIGKILL);
    Reap(pid_);
  }
  ::close(in_);
  ::close(out_);
}

void Background::Send(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("write to the program");
}

bool Background::ReadUntil(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Looks at what is already there before reading, so text that came earlier counts, as does text
  // split over two reads.
  while (seen_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{out_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void Background::Interrupt() {
  ::kill(pid_, SIGINT);
}

int Background::Wait(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    // Past the deadline the loop still goes on until waitpid has collected the killed program.
    if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
    ::usleep(10000);
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

std::string Background::WaitFor(const std::string& text, int timeoutMs) {
  ReadUntil(text, timeoutMs);
  return seen_;
}

std::string Background::Through(const std::string& text, int timeoutMs) {
  if (!ReadUntil(text, timeoutMs)) return {};
  // With "a ok b" seen and "ok" wanted, end is 2 + 2 = 4: "a ok" is returned and " b" stays for
  // the next call.
  const std::size_t end = seen_.find(text) + text.size();
  std::string taken = seen_.substr(0, end);
  seen_.erase(0, end);
  return taken;
}

}  // namespace dravink::testing
