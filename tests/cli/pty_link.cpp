/*
 * Joins two raw pseudo-terminals into one line: a thread copies what arrives at each master to the
 * other and keeps a record of both directions. The mutex guards those records, which tests fetch
 * as copies while the thread runs.
 */
#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace dravink::testing {

PtyLink::PtyLink() {
  for (End* end : {&host_, &dispenser_}) {
    char name[128];
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&end->master, &end->slave, name, &raw, nullptr) != 0)
      throw std::runtime_error("openpty");
    // Programs started later must not hold the line open: unplugging it closes it.
    ::fcntl(end->master, F_SETFD, FD_CLOEXEC);
    ::fcntl(end->slave, F_SETFD, FD_CLOEXEC);
    end->path = name;
  }
  // Started last, because the thread uses both masters at once.
  relay_ = std::thread([this] { Relay(); });
}

PtyLink::~PtyLink() {
  stop_ = true;
  // The thread must be gone before the descriptors close. It notices stop_ within about 20 ms, the
  // longest its poll waits.
  relay_.join();
  for (End* end : {&host_, &dispenser_}) ::close(end->master), ::close(end->slave);
}

std::string PtyLink::ToDispenser() {
  std::lock_guard lock(mutex_);
  return toDispenser_;
}

std::string PtyLink::ToHost() {
  std::lock_guard lock(mutex_);
  return toHost_;
}

void PtyLink::Relay() {
  while (!stop_) {
    pollfd fds[2] = {{host_.master, POLLIN, 0}, {dispenser_.master, POLLIN, 0}};
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & POLLIN)) continue;
      char buf[512];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) continue;
      const int to = k == 0 ? dispenser_.master : host_.master;
      // Bytes are recorded only once passed on whole, so the far end may see them slightly before
      // the record does.
      if (::write(to, buf, static_cast<std::size_t>(n)) != n) continue;
      std::lock_guard lock(mutex_);
      (k == 0 ? toDispenser_ : toHost_).append(buf, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace dravink::testing
