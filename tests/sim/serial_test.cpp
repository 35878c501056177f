// The program's device reads on pseudo-terminals: bytes, nothing, and each
// way a peer can be gone.
#include "ports/posix/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace dravink::ports {
namespace {

using Kind = DeviceRead::Kind;

// Both ends of a pseudo-terminal, closed at the end unless a case closed one.
struct Ends {
  ~Ends() {
    for (int fd : {master, slave})
      if (fd >= 0) ::close(fd);
  }
  void Close(int& fd) {
    ::close(fd);
    fd = -1;
  }
  int master = -1, slave = -1;
};

// Raw, so that a byte is there to read without a line's end.
bool OpenPair(Ends& e) {
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&e.master, &e.slave, nullptr, &raw, nullptr) != 0) return false;
  return ::fcntl(e.master, F_SETFL, O_NONBLOCK) == 0 && ::fcntl(e.slave, F_SETFL, O_NONBLOCK) == 0;
}

// Opens the slave of the program's own pseudo-terminal as a peer, and closes it.
void PeerComesAndGoes(const OwnPty& pty) {
  const int peer = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  if (peer >= 0) ::close(peer);
}

TEST(SimSerial, ReadDeviceTellsBytesNothingAndHangUps) {
  struct Case {
    const char* what;
    std::function<int(Ends&)> arrange;  // the descriptor to read, -1 if it failed
    Kind kind;
    std::size_t count;
    int error;
  };
  const Case cases[] = {
      {"bytes waiting on the slave",
       [](Ends& e) { return OpenPair(e) && ::write(e.master, "ab", 2) == 2 ? e.slave : -1; },
       Kind::kBytes, 2, 0},
      {"nothing waiting on the slave", [](Ends& e) { return OpenPair(e) ? e.slave : -1; },
       Kind::kNothing, 0, 0},
      {"the slave after the master closed",
       [](Ends& e) { return OpenPair(e) ? (e.Close(e.master), e.slave) : -1; }, Kind::kHungUp, 0,
       0},
      {"the master after the slave closed",
       [](Ends& e) { return OpenPair(e) ? (e.Close(e.slave), e.master) : -1; }, Kind::kHungUp, 0,
       EIO},
      {"an own pseudo-terminal's master after a peer closed",
       [](Ends& e) {
         OwnPty pty;
         std::string error;
         if (!OpenOwnPty(pty, error)) return -1;
         e.master = pty.master;
         e.slave = pty.slave;
         PeerComesAndGoes(pty);
         return e.master;
       },
       Kind::kNothing, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ends ends;
    const int fd = c.arrange(ends);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    // A reply written to the master crosses to the slave in a moment; the
    // generous time-out only keeps a missing byte from hanging the test.
    ASSERT_GE(::poll(&p, 1, c.kind == Kind::kBytes ? 10000 : 0), 0);
    unsigned char bytes[8];
    const DeviceRead got = ReadDevice(fd, p.revents, bytes, sizeof bytes);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(got.error, c.error);
  }
}

}  // namespace
}  // namespace dravink::ports
