#include "ports/serial_port_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace dravink::ports {

namespace {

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

}  // namespace

struct SerialDevice {
  int fd = -1;
  dev_t dev = 0;  // the device node opened, to tell when its path names another
  ino_t ino = 0;
  bool exclusive = false;  // TIOCEXCL is ours to clear, not another program's
  std::mutex io;           // one exchange at a time on a device
  ~SerialDevice() {
    if (fd < 0) return;
    if (exclusive) ::ioctl(fd, TIOCNXCL);  // a pseudo-terminal outlives us: let the next in
    ::close(fd);
  }
  bool Same(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
  // Whether path still leads to this device: it goes away when unplugged.
  bool NamedBy(const std::string& path) const {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && Same(st);
  }
};

SerialPortManager::SerialPortManager() : SerialPortManager(Options{}) {}
SerialPortManager::SerialPortManager(Options options) : ChannelBook(options) {}
SerialPortManager::~SerialPortManager() = default;

void SerialPortManager::Map(int32_t channel, std::string path) {
  platform::LineLockGuard held(lock_);
  At(channel).path = std::move(path);
}

std::string SerialPortManager::PathOf(int32_t channel) const {
  platform::LineLockGuard held(lock_);
  auto it = channels_.find(channel);
  return it == channels_.end() ? std::string() : it->second.path;
}

void SerialPortManager::OpenPort(int32_t channel, int32_t, int32_t speed, int32_t, int32_t,
                                 int32_t) {
  platform::LineLockGuard held(lock_);
  Channel& c = At(channel);
  if (c.path.empty()) throw SerialError("no device for channel " + std::to_string(channel));
  c.opened = true;
  c.speed = speed;
  Open(c.path, speed);
}

void SerialPortManager::Open(const std::string& path, int32_t speed) {
  if (devices_.count(path)) return;  // both channels of a line on one device
  // Another name of a device open here is that device: our own TIOCEXCL bars a second open.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    for (const auto& [other, open] : devices_) {
      if (open->Same(st)) {
        devices_[path] = open;
        return;
      }
    }
  }
  const std::string busy = path + ": device busy (another program has it open)";
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EBUSY) throw DeviceBusy(busy);
  if (fd < 0) throw SerialError("cannot open " + path + ": " + std::strerror(errno));
  auto device = std::make_shared<SerialDevice>();
  device->fd = fd;
  if (::fstat(fd, &st) != 0) throw SerialError("cannot open " + path + ": " + std::strerror(errno));
  device->dev = st.st_dev;
  device->ino = st.st_ino;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0)
    throw SerialError(path + " is not a serial device: " + std::strerror(errno));
  // Before any setting changes: a device in use by another program stays as it is.
  // TIOCEXCL keeps other opens out except root's; the lock also stops root's.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw DeviceBusy(busy);
    throw SerialError("cannot lock " + path + ": " + std::strerror(errno));
  }
  device->exclusive = ::ioctl(fd, TIOCEXCL) == 0;
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, Baud(speed));
  ::cfsetospeed(&tio, Baud(speed));
  if (::tcsetattr(fd, TCSANOW, &tio) != 0)
    throw SerialError("cannot set up " + path + ": " + std::strerror(errno));
  devices_[path] = std::move(device);
}

int32_t SerialPortManager::Ready(int32_t tx, int32_t rx) {
  link::ReopenHandler reopen;
  {
    platform::LineLockGuard held(lock_);
    Channel& t = At(tx);
    Channel& r = At(rx);
    if (!t.opened || !r.opened) return kErrorNotOpen;
    bool missing = false;
    for (const Channel* c : {&t, &r}) {
      auto it = devices_.find(c->path);
      if (it != devices_.end() && !it->second->NamedBy(c->path)) {
        devices_.erase(it);
        it = devices_.end();
      }
      missing = missing || it == devices_.end();
    }
    if (!missing) return 0;
    reopen = r.reopen;
    try {
      if (reopen.code == nullptr) {
        Open(t.path, t.speed);
        Open(r.path, r.speed);
        return 0;
      }
    } catch (const SerialError& e) {
      r.fault = e.what();
      return kErrorDevice;
    }
  }
  // The handler opens the whole pair, as after a device error; still gone,
  // the next transfer tries again.
  if (!Reopen(reopen, rx)) return kErrorDevice;
  return DeviceOf(tx) && DeviceOf(rx) ? 0 : kErrorDevice;
}

namespace {

enum class Io { kDone, kTimeout, kError };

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

int32_t SerialPortManager::Transfer(const link::TransferRequest* requests, int32_t count) {
  const auto [rx, tx] = Unpack(requests, count);
  if (const int32_t error = Ready(tx.channel, rx.channel); error != 0) {
    Store(rx.channel, link::kStatusError, error);
    return error;
  }
  auto out = DeviceOf(tx.channel);
  auto in = DeviceOf(rx.channel);
  if (!out || !in) {  // closed by another thread's failure meanwhile
    Store(rx.channel, link::kStatusError, kErrorDevice);
    return kErrorDevice;
  }

  Io wrote, read = Io::kError;
  std::size_t got = 0;
  int failure = 0;  // errno of a failed read or write
  {
    std::unique_lock outLock(out->io, std::defer_lock);
    std::unique_lock inLock(in->io, std::defer_lock);
    if (out == in) {
      outLock.lock();
    } else {
      std::lock(outLock, inLock);
    }
    // A late reply to an earlier request is not this one's: kept if that
    // request is owed one, and flushed.
    if (Owed(rx.channel)) Keep(in->fd, rx.channel, Clock::now(), SIZE_MAX);
    ::tcflush(in->fd, TCIFLUSH);
    const auto start = Clock::now();
    wrote = WriteAll(out->fd, tx.frame, tx.frameLength, SendDeadline(start, tx));
    if (wrote == Io::kDone) {
      const auto deadline = ReplyDeadline(start, tx, rx);
      read = ReadOwnReply(
          tx, rx, got, [&] { return ReadUpTo(in->fd, rx.buffer, rx.replyLength, deadline, got); });
    }
    failure = errno;
  }

  out.reset();  // closed before it is opened again
  in.reset();
  if (wrote == Io::kError || read == Io::kError) {
    Store(rx.channel, link::kStatusError, kErrorDevice);
    Note(rx.channel, PathOf(wrote == Io::kError ? tx.channel : rx.channel) + ": " +
                         (failure ? std::strerror(failure) : "the line hung up"));
    // Still gone after the handler: the next transfer reports it again.
    Reopen(Forget(tx.channel, rx.channel), rx.channel);
    return kErrorDevice;
  }
  Settle(rx, got);
  Judge(rx, got);
  return 0;
}

void SerialPortManager::Keep(int fd, int32_t rx, Clock::time_point until, std::size_t want) {
  uint8_t bytes[256];
  std::size_t got = 0;
  do {
    if (ReadUpTo(fd, bytes, std::min(want, sizeof bytes), until, got) == Io::kError) return;
    KeepLate(rx, bytes, got);
  } while (got == sizeof bytes);
}

std::vector<uint8_t> SerialPortManager::TakeLate(int32_t channel,
                                                 std::chrono::milliseconds listen) {
  if (const uint8_t owed = Owed(channel)) {
    if (const auto in = DeviceOf(channel)) {
      std::lock_guard io(in->io);
      Keep(in->fd, channel, Clock::now() + listen, owed);
    }
  }
  return TakeKept(channel);
}

}  // namespace dravink::ports
