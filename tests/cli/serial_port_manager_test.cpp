#include "ports/posix/serial_port_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "driver/operation_table.h"
#include "pty.h"
#include "support/recording_pause.h"
#include "support/scripted_port_manager.h"
#include "table/vm30_table.h"

namespace dravink::ports {
namespace {

using namespace std::chrono_literals;
using testing::Framed;

// A driver on its own port manager over the pseudo-terminal.
struct Rig {
  Rig(const std::string& path, std::chrono::milliseconds replyTimeout,
      testing::RecordingPause& pause)
      : ports(SerialPortManager::Options{replyTimeout}), driver(0, &ports, pause, kVM30Operations) {
    ports.Map(1, path);
    ports.Map(2, path);
    driver.Operations->InitLine(driver, 1);
  }
  SerialPortManager ports;
  TVM30 driver;
};

class SerialTest : public ::testing::Test {
 protected:
  // One state request, answered by the dispenser side with reply.
  uint8_t Poll(Rig& rig, const std::string& reply, std::string* request = nullptr) {
    auto dispenser = std::async(std::launch::async, [&] {
      const std::string got = pty.Read(5);
      if (!reply.empty()) pty.Write(reply);
      return got;
    });
    TrkState state;
    rig.driver.Operations->GetState(rig.driver, state, 1, 1, 0);
    const std::string got = dispenser.get();
    if (request) *request = got;
    return rig.driver.Operations->GetLinkStatus(rig.driver, 1);
  }

  testing::Pty pty;
  testing::RecordingPause pause;
  // A reply that is due may come late on a loaded machine: Patient() waits
  // long for it. Quick() serves only where silence or too little is the
  // outcome, so that its short wait decides nothing. The device is taken
  // exclusively, so one rig at a time; the pty keeps its own end open, and
  // with it what the line holds across the change.
  Rig& Patient() { return Use(10s); }
  Rig& Quick() { return Use(50ms); }

 private:
  Rig& Use(std::chrono::milliseconds replyTimeout) {
    if (!rig_ || timeout_ != replyTimeout) {
      rig_.reset();
      rig_.emplace(pty.path(), replyTimeout, pause);
      timeout_ = replyTimeout;
    }
    return *rig_;
  }
  std::optional<Rig> rig_;
  std::chrono::milliseconds timeout_{};
};

TEST_F(SerialTest, FrameGoesOutAndTheReplyIsValidated) {
  std::string request;
  EXPECT_EQ(Poll(Patient(), Framed("01S25"), &request), 1);
  EXPECT_EQ(request, "\x02\x30\x31\x53\x52");
  EXPECT_EQ(Patient().driver.DispState[1], 0xE5);
}

TEST_F(SerialTest, OutcomesOfTheReply) {
  std::string badCheck = Framed("01S25");
  badCheck.back() ^= 1;
  const struct {
    const char* what;
    std::string reply;
    uint8_t link;
    int32_t error;
    bool complete;  // a whole reply arrives: the patient wait
  } cases[] = {
      {"nothing arrives", "", 2, kErrorTimeout, false},
      {"too little arrives", Framed("01S25").substr(0, 4), 3, 246, false},
      {"bad check byte", badCheck, 3, 222, true},
      {"no STX", "\x03" + Framed("01S25").substr(1), 3, 223, true},
      {"good again", Framed("01S10"), 1, 0, true},
  };
  for (const auto& c : cases) {
    Rig& rig = c.complete ? Patient() : Quick();
    EXPECT_EQ(Poll(rig, c.reply), c.link) << c.what;
    EXPECT_EQ(rig.ports.GetError(2), c.error) << c.what;
  }
}

// The default deadline: the frames' time on the wire and a quarter of a
// second. A reply that takes a tenth of a second is in time.
TEST_F(SerialTest, AReplyLateButInTimeIsTakenAtTheDefaultDeadline) {
  Rig rig(pty.path(), SerialPortManager::Options{}.replyTimeout, pause);
  auto dispenser = std::async(std::launch::async, [&] {
    pty.Read(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Write(Framed("01S10"));
  });
  TrkState state;
  rig.driver.Operations->GetState(rig.driver, state, 1, 1, 0);
  dispenser.get();
  EXPECT_EQ(rig.driver.Operations->GetLinkStatus(rig.driver, 1), 1);
  EXPECT_EQ(state.StateCode, 0xC0);
}

TEST_F(SerialTest, LateBytesOfAnEarlierReplyAreDiscarded) {
  Poll(Quick(), "");           // the dispenser stays silent…
  pty.Write(Framed("01S25"));  // …then answers too late
  EXPECT_EQ(Poll(Patient(), Framed("01S10")), 1);
  EXPECT_EQ(Patient().driver.DispState[1], 0xC0);
}

TEST(SerialPortManager, OpenPortRaisesForAMissingOrUnknownDevice) {
  SerialPortManager ports;
  EXPECT_THROW(ports.OpenPort(1, 3, 9600, 64, 3, 0), SerialError);
  ports.Map(1, "/nonexistent/tty");
  EXPECT_THROW(ports.OpenPort(1, 3, 9600, 64, 3, 0), SerialError);
  ports.Map(3, "/dev/null");  // not a serial device
  EXPECT_THROW(ports.OpenPort(3, 3, 9600, 64, 3, 0), SerialError);
}

TEST(SerialPortManager, TransferOnAPairNeverOpenedFails) {
  SerialPortManager ports;
  testing::RecordingPause pause;
  TVM30 driver(0, &ports, pause, kVM30Operations);
  TrkState state;
  EXPECT_THROW(driver.Operations->GetState(driver, state, 1, 1, 0), ESerialIO);
}

TEST_F(SerialTest, DeviceErrorCallsTheReopenHandler) {
  static int reopened;
  reopened = 0;
  Rig& rig = Patient();
  rig.ports.SetReopenHandler(2, {[](void*, int32_t channel) { reopened = channel; }, nullptr});
  pty.CloseMaster();  // the line is gone: reading fails
  TrkState state;
  EXPECT_THROW(rig.driver.Operations->GetState(rig.driver, state, 1, 1, 0), ESerialIO);
  EXPECT_EQ(reopened, 2);
}

}  // namespace
}  // namespace dravink::ports
