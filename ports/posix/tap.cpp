#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ports/posix/serial.h"
#include "ports/tap.h"

namespace dravink::ports {

namespace {

class PosixTap final : public Tap {
 public:
  explicit PosixTap(int fd) : fd_(fd) {}
  ~PosixTap() override { ::close(fd_); }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Tap> Tap::Open(const std::string& name, std::string& error) {
  // Read-only: a tap never puts a byte on the line it listens to.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error = name + " is not a serial device: " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (!SetRaw(fd)) {
    error = "cannot set up " + name + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // What waited before the tap opened has no time of its own.
  ::tcflush(fd, TCIFLUSH);
  return std::make_unique<PosixTap>(fd);
}

void WaitTaps(const std::vector<Tap*>& taps, std::vector<TapRead>& reads,
              std::chrono::milliseconds wait) {
  reads.resize(taps.size());
  std::vector<pollfd> fds;
  for (Tap* tap : taps) fds.push_back({static_cast<PosixTap*>(tap)->Fd(), POLLIN, 0});
  const int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  for (std::size_t i = 0; i < taps.size(); ++i) {
    TapRead& r = reads[i];
    r.kind = TapRead::Kind::kNothing;
    r.count = 0;
    // Each tap looked at again just before it is read, so that what came
    // meanwhile comes too: every tap's bytes reach as late as the ones before.
    if (n <= 0 || (i > 0 ? ::poll(&fds[i], 1, 0) <= 0 : fds[i].revents == 0)) continue;
    const ssize_t got = ::read(fds[i].fd, r.bytes, sizeof r.bytes);
    if (got > 0) {
      r.kind = TapRead::Kind::kBytes;
      r.count = static_cast<std::size_t>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      // End of file, a hang-up (EIO) or an error: an adapter unplugged.
      r.kind = TapRead::Kind::kGone;
      r.reason = got == 0 ? "hung up" : std::strerror(errno);
    }
  }
}

}  // namespace dravink::ports
