/*
 * Opens a raw pseudo-terminal pair and works its master side, while the program under test opens
 * the slave by its path. Read gathers bytes against one deadline for the whole call, and Write
 * sends a string in one go or throws.
 */
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace dravink::testing {

Pty::Pty() {
  char name[128];
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);  // no program started later holds the line open
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  path_ = name;
}

Pty::~Pty() {
  CloseMaster();
  if (slave_ >= 0) ::close(slave_);
}

void Pty::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  // The -1 makes a second call harmless, as the destructor calls this again.
  master_ = -1;
}

std::string Pty::Read(std::size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{master_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    // Never takes more than is still wanted, so later bytes wait for the next Read: for 300 bytes,
    // at most 256 come first, then the rest.
    const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

void Pty::Write(const std::string& bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("pty write");
}

}  // namespace dravink::testing
