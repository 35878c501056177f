#include "ports/posix/serial_port_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "ports/device_holder.h"
#include "ports/posix/serial.h"

namespace dravink::ports {

namespace {

// Waits for fd to be ready for events until deadline.
Io Wait(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return Io::kTimeout;
  pollfd pfd{fd, events, 0};
  const int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
  if (n < 0 && errno != EINTR) return Io::kError;
  // A hung-up line (an adapter unplugged) polls ready forever and reads nothing.
  if (n > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
    errno = pfd.revents & POLLHUP ? 0 : EIO;  // 0: told as a hang-up
    return Io::kError;
  }
  return Io::kDone;
}

Io WriteAll(int fd, const uint8_t* bytes, std::size_t length,
            std::chrono::steady_clock::time_point deadline) {
  for (std::size_t sent = 0; sent < length;) {
    const ssize_t n = ::write(fd, bytes + sent, length - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return Io::kError;
    } else if (const Io waited = Wait(fd, POLLOUT, deadline); waited != Io::kDone) {
      return waited;
    }
  }
  return Io::kDone;
}

// Reads up to length bytes until deadline; got says how many came.
Io ReadUpTo(int fd, uint8_t* bytes, std::size_t length,
            std::chrono::steady_clock::time_point deadline, std::size_t& got) {
  got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd, bytes + got, length - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return Io::kError;
    } else if (const Io waited = Wait(fd, POLLIN, deadline); waited != Io::kDone) {
      return waited;
    }
  }
  return Io::kDone;
}

}  // namespace

// An open device: the book's Device over a file descriptor.
struct SerialDevice {
  DeviceHold held;  // the descriptor, locked and exclusive
  dev_t dev = 0;    // the device node opened, to tell when its path names another
  ino_t ino = 0;
  int error = 0;       // errno of the last failed read or write; 0: a hang-up
  platform::Mutex io;  // one exchange at a time on a device
  // Sought again as soon as it fails: the failure then tells why it is gone
  // ("cannot open /dev/ttyUSB0: No such file or directory").
  static constexpr bool kReopenAtOnce = true;

  explicit SerialDevice(int fd) : held(fd) {}
  static std::shared_ptr<SerialDevice> Open(const std::string& path, int32_t speed);
  // Whether path still leads to this device: it goes away when unplugged.
  bool NamedBy(const std::string& path) const {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
  }
  Io Write(const uint8_t* bytes, std::size_t length, std::chrono::steady_clock::time_point until) {
    return Failed(WriteAll(held.Fd(), bytes, length, until));
  }
  Io Read(uint8_t* bytes, std::size_t length, std::chrono::steady_clock::time_point until,
          std::size_t& got) {
    return Failed(ReadUpTo(held.Fd(), bytes, length, until, got));
  }
  void Purge() { ::tcflush(held.Fd(), TCIFLUSH); }
  std::string Failure(const std::string& path) const {
    return path + ": " + (error ? std::strerror(error) : "the line hung up");
  }

 private:
  Io Failed(Io io) {
    if (io == Io::kError) error = errno;
    return io;
  }
};
static_assert(BookDevice<SerialDevice, std::string>);

std::shared_ptr<SerialDevice> SerialDevice::Open(const std::string& path, int32_t speed) {
  // A program that has the device open without a lock or TIOCEXCL is as
  // busy, and told before our open touches the line; a pseudo-terminal's far
  // end (who holds its master) is the line, not a rival.
  std::error_code unresolved;
  const std::filesystem::path real = std::filesystem::canonical(path, unresolved);
  for (const DeviceUser& user :
       DeviceUsers(unresolved ? path : real.string(), "/proc", {std::to_string(::getpid())}))
    if (!user.farEnd) throw DeviceBusy(path + ": device busy (" + user.Text() + " has it open)");
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EBUSY) throw DeviceBusy(BusyText(path));
  if (fd < 0) throw SerialError("cannot open " + path + ": " + std::strerror(errno));
  auto device = std::make_shared<SerialDevice>(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) throw SerialError("cannot open " + path + ": " + std::strerror(errno));
  device->dev = st.st_dev;
  device->ino = st.st_ino;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0)
    throw SerialError(path + " is not a serial device: " + std::strerror(errno));
  bool busy = false;
  if (const std::string why = device->held.Lock(path, busy); !why.empty()) {
    if (busy) throw DeviceBusy(why);
    throw SerialError(why);
  }
  device->held.Exclude();
  if (!SetRaw(fd, speed)) throw SerialError("cannot set up " + path + ": " + std::strerror(errno));
  return device;
}

SerialPortManager::SerialPortManager() : SerialPortManager(Options{}) {}
SerialPortManager::SerialPortManager(Options options) : ChannelBook(options) {}
SerialPortManager::~SerialPortManager() = default;

void SerialPortManager::Map(int32_t channel, std::string path) {
  platform::MutexGuard held(lock_);
  At(channel).path = std::move(path);
}

void SerialPortManager::OpenPort(int32_t channel, int32_t, int32_t speed, int32_t, int32_t,
                                 int32_t) {
  platform::MutexGuard held(lock_);
  Channel& c = At(channel);
  if (c.path.empty()) throw SerialError("no device for channel " + std::to_string(channel));
  c.opened = true;
  c.speed = speed;
  OpenDevice(c.path, speed);
}

int32_t SerialPortManager::Transfer(const link::TransferRequest* requests, int32_t count) {
  return Exchange(requests, count);
}

std::vector<uint8_t> SerialPortManager::TakeLate(int32_t channel,
                                                 std::chrono::milliseconds listen) {
  return Listen(channel, listen);
}

}  // namespace dravink::ports
