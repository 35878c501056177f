// The termios device under the serial port manager: how a hang-up is told,
// and that a device the tool lets go is free again for every user (TIOCEXCL
// cleared: root opens a device held so anyway, so an ordinary user tries).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "link/frame.h"
#include "ports/serial_port_manager.h"
#include "pty.h"
#include "support/scripted_port_manager.h"

namespace dravink::ports {
namespace {

using testing::Framed;

void Open(SerialPortManager& ports, const std::string& path) {
  ports.Map(1, path);
  ports.Map(2, path);
  ports.OpenPort(1, 3, 9600, 64, 3, 0);
  ports.OpenPort(2, 3, 9600, 64, 3, 0);
}

int32_t Request(SerialPortManager& ports) {
  const std::string frame = Framed("01S");
  link::Buffer buffer{};
  const link::TransferRequest pair[2] = {
      ports.MakeRequest(2, 2, nullptr, 0, buffer.data(), 7, 2, 1),
      ports.MakeRequest(1, 1, reinterpret_cast<const uint8_t*>(frame.data()),
                        static_cast<int32_t>(frame.size()), buffer.data(), 0, 0, 0)};
  return ports.Transfer(pair, 2);
}

// The other end closes while the reply is awaited: the line hung up, which
// is no error of the device's own.
TEST(SerialDevice, AHangUpDuringTheWaitIsToldAsOne) {
  testing::Pty line;
  SerialPortManager ports(SerialPortManager::Options{std::chrono::seconds(10)});
  Open(ports, line.path());
  auto dispenser = std::async(std::launch::async, [&] {
    const std::string request = line.Read(5);
    line.CloseMaster();
    return request;
  });
  EXPECT_EQ(Request(ports), kErrorDevice);
  EXPECT_EQ(dispenser.get(), Framed("01S"));
  EXPECT_EQ(ports.GetStatus(2), link::kStatusError);
  EXPECT_EQ(ports.Fault(2), line.path() + ": the line hung up");
}

// Whether a user other than root may open path now: 0, or the errno.
int OrdinaryUserOpens(const std::string& path) {
  const auto open = [&] {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  };
  if (::geteuid() != 0) return open();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);  // nobody
    ::_exit(open());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SerialDevice, ADeviceLetGoIsFreeForAnOrdinaryUser) {
  testing::Pty line;
  ASSERT_EQ(::chmod(line.path().c_str(), 0666), 0);
  ASSERT_EQ(OrdinaryUserOpens(line.path()), 0);
  {
    SerialPortManager ports;
    Open(ports, line.path());
    EXPECT_EQ(OrdinaryUserOpens(line.path()), EBUSY);  // held exclusively
  }
  EXPECT_EQ(OrdinaryUserOpens(line.path()), 0);
}

}  // namespace
}  // namespace dravink::ports
