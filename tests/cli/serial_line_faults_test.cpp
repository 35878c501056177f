// The serial port manager on a line that misbehaves: replies cut short, a
// device another program holds, a device that goes away and comes back, a
// line that hangs up; and a device it lets go is free again for every user
// (TIOCEXCL cleared: root opens a device held so anyway, so an ordinary user
// tries).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "driver/operation_table.h"
#include "link/frame.h"
#include "ports/posix/serial_port_manager.h"
#include "pty.h"
#include "support/recording_pause.h"
#include "support/scripted_port_manager.h"
#include "table/vm30_table.h"

namespace dravink::ports {
namespace {

using namespace std::chrono_literals;
using testing::Framed;
using ::testing::HasSubstr;

// What the port manager handed to the validator, then checked as the driver does.
struct Seen {
  link::PortManager* ports = nullptr;
  int calls = 0;
  std::string reply;
  int received = -1, expected = -1;

  static bool Check(void* data, uint8_t channel, const uint8_t* reply, int32_t,
                    const uint8_t& received, const uint8_t& expected) {
    auto& self = *static_cast<Seen*>(data);
    ++self.calls;
    self.reply.assign(reinterpret_cast<const char*>(reply), received);
    self.received = received;
    self.expected = expected;
    return link::CheckReply(*self.ports, channel, reply, received, expected);
  }
};

// One state request on channels 1 (send) and 2 (receive) of ports; returns
// Transfer's result.
int32_t Request(SerialPortManager& ports, const std::string& frame = Framed("01S")) {
  link::Buffer buffer{};
  const link::TransferRequest pair[2] = {
      ports.MakeRequest(2, 2, nullptr, 0, buffer.data(), 7, 2, 1),
      ports.MakeRequest(1, 1, reinterpret_cast<const uint8_t*>(frame.data()),
                        static_cast<int32_t>(frame.size()), buffer.data(), 0, 0, 0)};
  return ports.Transfer(pair, 2);
}

// request(), with the dispenser side of line reading the 5-byte request and
// answering with reply; what it read lands in got.
template <class Request>
auto Answered(testing::Pty& line, const std::string& reply, Request request,
              std::string* got = nullptr) {
  auto dispenser = std::async(std::launch::async, [&] {
    const std::string read = line.Read(5);
    if (!reply.empty()) line.Write(reply);
    return read;
  });
  const auto result = request();
  const std::string read = dispenser.get();
  if (got) *got = read;
  return result;
}

int32_t Exchange(SerialPortManager& ports, testing::Pty& line, const std::string& reply) {
  return Answered(line, reply, [&] { return Request(ports); });
}

// A folder of the test's own, for names that lead to a device.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/dravink-line-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp");
    dir_ = name;
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  // Points name at target, replacing what it pointed at in one step.
  std::string Link(const std::string& name, const std::string& target) const {
    const auto path = dir_ / name, next = dir_ / (name + ".next");
    std::filesystem::create_symlink(target, next);
    std::filesystem::rename(next, path);
    return path;
  }
  void Remove(const std::string& name) const { std::filesystem::remove(dir_ / name); }

 private:
  std::filesystem::path dir_;
};

void Open(SerialPortManager& ports, const std::string& path) {
  ports.Map(1, path);
  ports.Map(2, path);
  ports.OpenPort(1, 3, 9600, 64, 3, 0);
  ports.OpenPort(2, 3, 9600, 64, 3, 0);
}

// Long enough for every byte that is on its way; it is waited out in full
// only where the rest of a reply stays away.
constexpr SerialPortManager::Options kPatient{1000ms};

TEST(SerialLine, WhatArrivedGoesToTheValidatorWithItsLength) {
  const std::string good = Framed("01S25");
  const struct {
    const char* what;
    std::string reply;
    int calls;
    uint8_t status;
    int32_t error;
  } cases[] = {
      {"nothing at all", "", 0, link::kStatusNoAnswer, kErrorTimeout},
      {"the STX alone", good.substr(0, 1), 1, link::kStatusError, link::kErrorLength},
      {"all but the check byte", good.substr(0, 6), 1, link::kStatusError, link::kErrorLength},
      {"the whole reply", good, 1, link::kStatusGood, 0},
  };
  for (const auto& c : cases) {
    testing::Pty line;
    SerialPortManager ports(kPatient);
    Open(ports, line.path());
    Seen seen;
    seen.ports = &ports;
    ports.SetReplyCheck(2, {&Seen::Check, &seen});
    EXPECT_EQ(Exchange(ports, line, c.reply), 0) << c.what;
    EXPECT_EQ(seen.calls, c.calls) << c.what;
    if (c.calls > 0) {
      EXPECT_EQ(seen.reply, c.reply) << c.what;
      EXPECT_EQ(seen.received, static_cast<int>(c.reply.size())) << c.what;
      EXPECT_EQ(seen.expected, 7) << c.what;
    }
    EXPECT_EQ(ports.GetStatus(2), c.status) << c.what;
    EXPECT_EQ(ports.GetError(2), c.error) << c.what;
  }
}

// CI runs as root, where TIOCEXCL stops no open: the lock is what refuses.
// A reply that comes after its exchange's deadline is kept for TakeLate,
// whenever it comes: between exchanges, during the next one (which then
// waits for its own), or after the last.
TEST(SerialLine, ALateReplyIsKeptAndNotTakenForTheNextOne) {
  const std::string late = Framed("01S10"), next = Framed("02S10");
  struct Case {
    const char* what;
    bool beforeNext;        // the late reply comes before the next request
    std::string nextReply;  // what the dispenser side writes after reading it
  };
  const Case cases[] = {
      {"between the exchanges", true, next},
      {"during the next exchange", false, late + next},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Pty line;
    SerialPortManager ports(SerialPortManager::Options{100ms});
    Open(ports, line.path());
    EXPECT_EQ(Exchange(ports, line, ""), 0);
    EXPECT_EQ(ports.GetStatus(2), link::kStatusNoAnswer);
    if (c.beforeNext) {
      line.Write(late);
      std::this_thread::sleep_for(50ms);  // in the pty before the next request
    }
    Seen seen;
    seen.ports = &ports;
    ports.SetReplyCheck(2, {&Seen::Check, &seen});
    EXPECT_EQ(Answered(line, c.nextReply, [&] { return Request(ports, Framed("02S")); }), 0);
    EXPECT_EQ(seen.reply, next);
    EXPECT_EQ(ports.GetStatus(2), link::kStatusGood);
    const std::vector<uint8_t> kept = ports.TakeLate(2, 0ms);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), late);
    EXPECT_TRUE(ports.TakeLate(2, 0ms).empty());
  }
  // After the last exchange: listened for.
  testing::Pty line;
  SerialPortManager ports(SerialPortManager::Options{100ms});
  Open(ports, line.path());
  EXPECT_EQ(Exchange(ports, line, ""), 0);
  auto writer = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    line.Write(late);
  });
  const std::vector<uint8_t> kept = ports.TakeLate(2, 5000ms);
  writer.get();
  EXPECT_EQ(std::string(kept.begin(), kept.end()), late);
}

TEST(SerialLine, ADeviceInUseIsRefusedAtOnceAndFreeOnceLetGo) {
  testing::Pty line;
  Scratch scratch;
  const std::string alias = scratch.Link("alias", line.path());
  SerialPortManager second(kPatient);
  {
    SerialPortManager first(kPatient);
    Open(first, line.path());
    for (const std::string& path : {line.path(), alias}) {
      second.Map(1, path);
      try {
        second.OpenPort(1, 3, 19200, 64, 3, 0);
        ADD_FAILURE() << path << " opened while in use";
      } catch (const SerialError& e) {
        EXPECT_THAT(e.what(), HasSubstr("device busy")) << path;
      }
    }
    // The refused opens took nothing from the first.
    EXPECT_EQ(Exchange(first, line, Framed("01S10")), 0);
    EXPECT_EQ(first.GetStatus(2), link::kStatusGood);
  }
  Open(second, line.path());
  EXPECT_EQ(Exchange(second, line, Framed("01S10")), 0);
  EXPECT_EQ(second.GetStatus(2), link::kStatusGood);
}

TEST(SerialLine, TwoNamesOfOneDeviceInOnePortManagerShareIt) {
  testing::Pty line;
  Scratch scratch;
  SerialPortManager ports(kPatient);
  ports.Map(1, scratch.Link("alias", line.path()));
  ports.Map(2, line.path());
  ports.OpenPort(1, 3, 9600, 64, 3, 0);
  EXPECT_NO_THROW(ports.OpenPort(2, 3, 9600, 64, 3, 0));
  EXPECT_EQ(Exchange(ports, line, Framed("01S10")), 0);
  EXPECT_EQ(ports.GetStatus(2), link::kStatusGood);
}

// A line whose device goes away and comes back under the same name, with the
// driver's reopen handler and without one.
class VanishingLine : public ::testing::TestWithParam<bool> {
 protected:
  VanishingLine() : ports(kPatient), driver(0, &ports, pause, kVM30Operations) {}
  void SetUp() override {
    path = scratch.Link("line", first->path());
    if (GetParam()) {
      ports.Map(1, path);
      ports.Map(2, path);
      driver.Operations->InitLine(driver, 1);  // registers the reopen handler
    } else {
      Open(ports, path);
    }
  }
  // A state request: whether it went through; a dispenser on line answers it
  // with a good reply, none means that nobody is there.
  bool Poll(testing::Pty* line, std::string* got = nullptr) {
    const auto request = [&] {
      if (!GetParam()) return Request(ports) == 0 && ports.GetStatus(2) == link::kStatusGood;
      TrkState state;
      try {
        driver.Operations->GetState(driver, state, 1, 1, 0);
      } catch (const ESerialIO&) {
        return false;
      }
      return driver.Operations->GetLinkStatus(driver, 1) == link::kStatusGood;
    };
    return line ? Answered(*line, Framed("01S10"), request, got) : request();
  }

  Scratch scratch;
  std::unique_ptr<testing::Pty> first = std::make_unique<testing::Pty>();
  std::string path;
  testing::RecordingPause pause;
  SerialPortManager ports;
  TVM30 driver;
};

TEST_P(VanishingLine, IsTriedOnEveryRequestAndWorksAsSoonAsItIsBack) {
  ASSERT_TRUE(Poll(first.get()));
  // The adapter is gone: its reads and writes fail, and its name goes with
  // it, so that no retry opens the pseudo-terminal another test gets under
  // the same number (which it would find busy).
  scratch.Remove("line");
  first.reset();
  EXPECT_FALSE(Poll(nullptr));
  EXPECT_EQ(ports.GetStatus(2), link::kStatusError);
  EXPECT_EQ(ports.GetError(2), kErrorDevice);
  EXPECT_FALSE(Poll(nullptr));  // still gone
  testing::Pty back;
  scratch.Link("line", back.path());
  std::string got;
  EXPECT_TRUE(Poll(&back, &got));
  EXPECT_EQ(got, Framed("01S"));
}

TEST_P(VanishingLine, ANameThatGoesAwayTakesTheDeviceWithIt) {
  ASSERT_TRUE(Poll(first.get()));
  scratch.Remove("line");
  EXPECT_FALSE(Poll(nullptr));
  EXPECT_EQ(ports.GetError(2), kErrorDevice);
  EXPECT_EQ(first->Read(1, 100ms), "");  // nothing went to the old device
  scratch.Link("line", first->path());
  EXPECT_TRUE(Poll(first.get()));
}

// What an unplugged adapter does to its open descriptors; root only.
TEST_P(VanishingLine, AHangUpIsADeviceErrorNotSilence) {
  if (::geteuid() != 0) GTEST_SKIP() << "TIOCVHANGUP needs root, as in CI";
  ASSERT_TRUE(Poll(first.get()));
  auto dispenser = std::async(std::launch::async, [&] {
    const std::string got = first->Read(5);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    const bool hung = fd >= 0 && ::ioctl(fd, TIOCVHANGUP) == 0;
    if (fd >= 0) ::close(fd);
    return hung;
  });
  EXPECT_FALSE(Poll(nullptr));
  ASSERT_TRUE(dispenser.get());
  EXPECT_EQ(ports.GetStatus(2), link::kStatusError);
  EXPECT_EQ(ports.GetError(2), kErrorDevice);
  EXPECT_TRUE(Poll(first.get()));  // the same device, open again
}

INSTANTIATE_TEST_SUITE_P(ReopenHandler, VanishingLine, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Driver" : "None"; });

// The other end closes while the reply is awaited: the line hung up, which
// is no error of the device's own.
TEST(SerialLine, AHangUpDuringTheWaitIsToldAsOne) {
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

TEST(SerialLine, ADeviceLetGoIsFreeForAnOrdinaryUser) {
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
