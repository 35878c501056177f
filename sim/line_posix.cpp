#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "sim/line.h"
#include "sim/serial.h"

namespace dravink::sim {

namespace {

class PosixLine final : public Line {
 public:
  PosixLine(int fd, int heldSlave) : fd_(fd), heldSlave_(heldSlave) {}
  ~PosixLine() override {
    ::close(fd_);
    if (heldSlave_ >= 0) ::close(heldSlave_);
  }

  LineEvents Wait(uint8_t* bytes, std::size_t capacity, std::chrono::milliseconds wait) override {
    LineEvents events;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, stdinOpen_ ? 2 : 1, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      events.device = LineEvents::Device::kFailed;
      events.reason = std::string("poll: ") + std::strerror(errno);
      return events;
    }
    const DeviceRead got = ReadDevice(fd_, fds[0].revents, bytes, capacity);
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
    if (stdinOpen_ && (fds[1].revents & (POLLIN | POLLHUP))) {
      char text[512];
      const ssize_t n = ::read(STDIN_FILENO, text, sizeof text);
      if (n <= 0) stdinOpen_ = false;
      if (n > 0) events.typed.assign(text, static_cast<std::size_t>(n));
    }
    return events;
  }

  bool Write(const uint8_t* bytes, std::size_t length) override {
    return WriteAll(fd_, bytes, length);
  }

 private:
  int fd_;
  int heldSlave_;  // --pty: the slave held open, so that peers may come and go
  bool stdinOpen_ = true;
};

}  // namespace

std::unique_ptr<Line> Line::Open(std::string& device, bool ownPty, std::string& error) {
  if (ownPty) {
    OwnPty pty;
    if (!OpenOwnPty(pty, error)) return nullptr;
    device = pty.path;
    return std::make_unique<PosixLine>(pty.master, pty.slave);
  }
  const int fd = OpenSerial(device, error);
  return fd < 0 ? nullptr : std::make_unique<PosixLine>(fd, -1);
}

void Nap(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace dravink::sim
