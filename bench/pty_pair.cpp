/*
 * Pseudo-terminals opened in constructors and given up in destructors. PtyPair forks a child that
 * holds both masters and passes bytes across, so what is written to one slave path can be read
 * from the other until the destructor kills and reaps the child.
 */
#include "pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace dravink::bench {

namespace {

// Copies bytes between the two masters until killed. The relay keeps both
// slaves open, so that the masters never hang up between two openers.
[[noreturn]] void Relay(int a, int b) {
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & POLLIN)) continue;
      unsigned char bytes[512];
      const ssize_t n = ::read(fds[k].fd, bytes, sizeof bytes);
      // A short or failed write ends the relay with status 1 rather than dropping bytes unnoticed.
      if (n > 0 && ::write(k == 0 ? b : a, bytes, static_cast<std::size_t>(n)) != n) ::_exit(1);
    }
  }
}

}  // namespace

PtyPair::PtyPair() {
  int master[2], slave[2];
  std::string* paths[2] = {&host_, &dispenser_};
  for (int k = 0; k < 2; ++k) {
    char name[128];
    termios raw{};
    ::cfmakeraw(&raw);
    // Raw mode keeps the terminal from echoing or translating the bytes relayed.
    if (::openpty(&master[k], &slave[k], name, &raw, nullptr) != 0)
      throw std::runtime_error("openpty");
    *paths[k] = name;
  }
  relay_ = ::fork();
  if (relay_ == 0) Relay(master[0], master[1]);
  // The child has its own copies from the fork; closing these before the check also frees them
  // when fork fails.
  for (int k = 0; k < 2; ++k) ::close(master[k]), ::close(slave[k]);
  if (relay_ < 0) throw std::runtime_error("fork");
}

PtyPair::~PtyPair() {
  ::kill(relay_, SIGKILL);
  ::waitpid(relay_, nullptr, 0);
}

SilentPty::SilentPty() {
  char name[64];
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty");
  path_ = name;
}

SilentPty::~SilentPty() {
  ::close(slave_);
  ::close(master_);
}

}  // namespace dravink::bench
