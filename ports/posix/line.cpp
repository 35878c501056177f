/*
 * Serves lines over file descriptors: one poll covers them and standard input, then each line is
 * read once into its own event. Opening yields a serial device or a pseudo-terminal of the
 * program's own, and the line closes what it was given. The claim keeps a descriptor of its own,
 * locked before the line opens and made exclusive only afterwards, since exclusive mode would
 * refuse the line's own open too. The end of standard input is remembered for the whole process.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "ports/line.h"
#include "ports/posix/serial.h"

namespace dravink::ports {

namespace {

class PosixLine final : public Line {
 public:
  PosixLine(int fd, int heldSlave) : fd_(fd), heldSlave_(heldSlave) {}
  ~PosixLine() override {
    ::close(fd_);
    if (heldSlave_ >= 0) ::close(heldSlave_);
  }

  bool Write(const uint8_t* bytes, std::size_t length) override {
    return WriteAll(fd_, bytes, length);
  }

  int Fd() const { return fd_; }

 private:
  int fd_;
  int heldSlave_;  // --pty: the slave held open, so that peers may come and go
};

void Read(int fd, short revents, LineEvents& events) {
  const DeviceRead got = ReadDevice(fd, revents, events.bytes, sizeof events.bytes);
  events.count = got.count;
  switch (got.kind) {
    case DeviceRead::Kind::kBytes:
      events.device = LineEvents::Device::kBytes;
      break;
    case DeviceRead::Kind::kNothing:
      break;
    case DeviceRead::Kind::kHungUp:
      events.device = LineEvents::Device::kHungUp;
      if (got.error) events.reason = std::strerror(got.error);
      break;
    case DeviceRead::Kind::kFailed:
      events.device = LineEvents::Device::kFailed;
      events.reason = std::strerror(got.error);
      break;
  }
}

bool stdinOpen = true;

}  // namespace

std::string Wait(const std::vector<Line*>& lines, std::vector<LineEvents>& events,
                 std::chrono::nanoseconds wait) {
  std::vector<pollfd> fds;
  for (Line* line : lines) fds.push_back({static_cast<PosixLine*>(line)->Fd(), POLLIN, 0});
  fds.push_back({STDIN_FILENO, POLLIN, 0});
  events.assign(lines.size(), LineEvents{});
  // Standard input is the last entry, so a count one lower leaves it out: with two lines, 2 of 3
  // entries are watched once it has ended.
  const nfds_t watched = fds.size() - (stdinOpen ? 0 : 1);
  // A signal is no failure: the reads below then run with no events reported.
  if (PollFine(fds.data(), watched, wait) < 0 && errno != EINTR) {
    for (LineEvents& e : events) {
      e.device = LineEvents::Device::kFailed;
      e.reason = std::string("poll: ") + std::strerror(errno);
    }
    return {};
  }
  for (std::size_t i = 0; i < lines.size(); ++i) Read(fds[i].fd, fds[i].revents, events[i]);
  std::string typed;
  if (stdinOpen && (fds.back().revents & (POLLIN | POLLHUP))) {
    char text[512];
    const ssize_t n = ::read(STDIN_FILENO, text, sizeof text);
    // End of input stays readable for poll, so watching it further would end each wait at once.
    if (n <= 0) stdinOpen = false;
    if (n > 0) typed.assign(text, static_cast<std::size_t>(n));
  }
  return typed;
}

DeviceClaim::DeviceClaim() = default;
DeviceClaim::~DeviceClaim() = default;

bool DeviceClaim::Take(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // On a fresh claim held_ stays empty here, and a later Exclude does nothing.
    if (errno != EBUSY) return true;
    why = BusyText(path);
    return false;
  }
  held_ = std::make_unique<DeviceHold>(fd);
  bool busy = false;
  std::string reason = held_->Lock(path, busy);
  if (reason.empty()) return true;
  why = std::move(reason);
  return false;
}

void DeviceClaim::Exclude() {
  if (held_) held_->Exclude();
}

std::unique_ptr<Line> Line::Open(std::string& device, bool ownPty, std::string& error) {
  if (ownPty) {
    OwnPty pty;
    if (!OpenOwnPty(pty, error)) return nullptr;
    device = pty.path;
    // The line owns both descriptors from here.
    return std::make_unique<PosixLine>(pty.master, pty.slave);
  }
  const int fd = OpenSerial(device, error);
  return fd < 0 ? nullptr : std::make_unique<PosixLine>(fd, -1);
}

}  // namespace dravink::ports
