/*
 * Sets serial lines and pseudo-terminals raw, holds a device for one program and moves bytes
 * without blocking. OpenSerial and OpenOwnPty both go through SetRaw, so a real device and the
 * program's own pty end up with the same settings. A DeviceHold is locked first and made exclusive
 * after; its destructor undoes both. ReadDevice relies on the caller's poll, while WriteAll polls
 * for itself.
 */
#include "ports/posix/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dravink::ports {

namespace {

// termios takes B constants, not numbers. An unlisted speed is no error: 14400 gives B9600, and
// SetRaw still succeeds.
speed_t Baud(int32_t speed) {
  switch (speed) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B9600;
  }
}

// Reads errno as it stands, so call it before a close can overwrite it.
std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

bool SetRaw(int fd, int32_t speed) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  // CLOCAL ignores the modem lines, so a device that raises no carrier still works.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with whatever is waiting.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, Baud(speed));
  ::cfsetospeed(&tio, Baud(speed));
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

std::string BusyText(const std::string& path) {
  return path + ": device busy (another program has it open)";
}

DeviceHold::~DeviceHold() {
  if (fd_ < 0) return;
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);  // a pseudo-terminal outlives us: let the next in
  ::close(fd_);
}

std::string DeviceHold::Lock(const std::string& path, bool& busy) {
  busy = false;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
  busy = errno == EWOULDBLOCK;
  return busy ? BusyText(path) : "cannot lock " + path + ": " + std::strerror(errno);
}

void DeviceHold::Exclude() {
  // A refused TIOCEXCL goes unreported; the flag stays false, so the destructor skips TIOCNXCL.
  exclusive_ = fd_ >= 0 && ::ioctl(fd_, TIOCEXCL) == 0;
}

int OpenSerial(const std::string& path, std::string& error) {
  // O_NOCTTY keeps the line from becoming the controlling terminal; O_NONBLOCK keeps the open from
  // waiting for carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = Reason(path);
    return -1;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error = Reason(path + ": not a terminal");
    ::close(fd);
    return -1;
  }
  if (!SetRaw(fd)) {
    error = Reason(path + ": cannot set 9600 8N1 raw");
    ::close(fd);
    return -1;
  }
  ::tcflush(fd, TCIOFLUSH);
  return fd;
}

bool OpenOwnPty(OwnPty& pty, std::string& error) {
  pty.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.master < 0) {
    error = Reason("cannot open a pseudo-terminal");
    return false;
  }
  char name[128];
  // The slave can be opened only once granted and unlocked, hence this order.
  const bool made = ::grantpt(pty.master) == 0 && ::unlockpt(pty.master) == 0 &&
                    ::ptsname_r(pty.master, name, sizeof name) == 0;
  if (made) {
    pty.path = name;
    pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  // The line's settings belong to the slave; setting them through it keeps
  // a peer that sets nothing from echoing the replies back.
  if (!made || pty.slave < 0 || !SetRaw(pty.slave) ||
      ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK) != 0) {
    error = Reason("cannot set up a pseudo-terminal" + (made ? " " + pty.path : ""));
    if (pty.slave >= 0) ::close(pty.slave);
    ::close(pty.master);
    // Back to -1, so the caller holds no closed descriptor.
    pty = {};
    return false;
  }
  return true;
}

DeviceRead ReadDevice(int fd, short revents, unsigned char* bytes, std::size_t capacity) {
  using Kind = DeviceRead::Kind;
  // poll sets no errno for a bad descriptor, so EBADF is filled in.
  if (revents & POLLNVAL) return {Kind::kFailed, 0, EBADF};
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return {};
  // Read even on POLLHUP alone: bytes that came before the hang-up are delivered first.
  const ssize_t n = ::read(fd, bytes, capacity);
  if (n > 0) return {Kind::kBytes, static_cast<std::size_t>(n), 0};
  // After poll said so, no byte means end of file: a hung-up tty reads 0.
  if (n == 0) return {Kind::kHungUp, 0, 0};
  if (errno == EIO) return {Kind::kHungUp, 0, EIO};  // a pty master without a slave
  // A hang-up or error that poll keeps reporting would wake it for ever.
  if (errno == EAGAIN || errno == EINTR)
    return revents & (POLLHUP | POLLERR) ? DeviceRead{Kind::kHungUp, 0, 0} : DeviceRead{};
  return {Kind::kFailed, 0, errno};
}

bool WriteAll(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      // Of 10 bytes with 4 taken, the next write offers the last 6.
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // The 100 ms only paces the retries; the next write decides, whatever poll returned.
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
  return true;
}

}  // namespace dravink::ports
