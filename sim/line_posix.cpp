/*
 * Serves the lines and standard input from a single ppoll call. Wait builds the descriptor list,
 * lets Read turn each line's result into LineEvents, and returns the console text; Line::Open
 * creates the PosixLine objects it works on. The stdinOpen flag carries the console's end from one
 * Wait to the next.
 */
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/line.h"
#include "sim/serial.h"

namespace dravink::sim {

namespace {

// Owns both descriptors and closes them; heldSlave_ is -1 for a line that is not the program's own
// pseudo-terminal.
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

// Once input has ended, its descriptor would be ready at every poll and turn each wait into a busy
// loop.
bool stdinOpen = true;

}  // namespace

std::string Wait(const std::vector<Line*>& lines, std::vector<LineEvents>& events,
                 std::chrono::nanoseconds wait) {
  // The kernel may otherwise end a wait up to 50 µs late, and a reply with it.
  static const bool fine = ::prctl(PR_SET_TIMERSLACK, 1UL) == 0;
  (void)fine;
  std::vector<pollfd> fds;
  for (Line* line : lines) fds.push_back({static_cast<PosixLine*>(line)->Fd(), POLLIN, 0});
  fds.push_back({STDIN_FILENO, POLLIN, 0});
  events.assign(lines.size(), LineEvents{});
  // Standard input is the last entry, so a count one shorter leaves it out while fds[i] still
  // matches lines[i].
  const nfds_t watched = fds.size() - (stdinOpen ? 0 : 1);
  // 1'500'000'000 ns become 1 s and 500'000'000 ns.
  const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                         static_cast<long>(wait.count() % 1'000'000'000)};
  // A signal that interrupts the wait is not a failure of the lines.
  if (::ppoll(fds.data(), watched, &timeout, nullptr) < 0 && errno != EINTR) {
    for (LineEvents& e : events) {
      e.device = LineEvents::Device::kFailed;
      e.reason = std::string("poll: ") + std::strerror(errno);
    }
    return {};
  }
  for (std::size_t i = 0; i < lines.size(); ++i) Read(fds[i].fd, fds[i].revents, events[i]);
  std::string typed;
  // A pipe whose writer has closed may report POLLHUP without POLLIN; the read then returns 0 and
  // ends the console.
  if (stdinOpen && (fds.back().revents & (POLLIN | POLLHUP))) {
    char text[512];
    const ssize_t n = ::read(STDIN_FILENO, text, sizeof text);
    if (n <= 0) stdinOpen = false;
    if (n > 0) typed.assign(text, static_cast<std::size_t>(n));
  }
  return typed;
}

std::unique_ptr<Line> Line::Open(std::string& device, bool ownPty, std::string& error) {
  if (ownPty) {
    OwnPty pty;
    if (!OpenOwnPty(pty, error)) return nullptr;
    // The caller's device name is replaced by the path that peers open.
    device = pty.path;
    return std::make_unique<PosixLine>(pty.master, pty.slave);
  }
  const int fd = OpenSerial(device, error);
  return fd < 0 ? nullptr : std::make_unique<PosixLine>(fd, -1);
}

}  // namespace dravink::sim
