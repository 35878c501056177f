#include "cli/serial_port_manager.h"

#include <gtest/gtest.h>

#include <future>

#include "driver/operation_table.h"
#include "pty.h"
#include "support/recording_pause.h"
#include "support/scripted_port_manager.h"
#include "table/vm30_table.h"

namespace dravink::cli {
namespace {

using namespace std::chrono_literals;
using testing::Framed;

class SerialTest : public ::testing::Test {
 protected:
  SerialTest()
      : ports(SerialPortManager::Options{50ms}), driver(0, &ports, pause, kVM30Operations) {
    ports.Map(1, pty.path());
    ports.Map(2, pty.path());
    driver.Operations->InitLine(driver, 1);
  }
  // One state request, answered by the dispenser side with reply.
  uint8_t Poll(const std::string& reply, std::string* request = nullptr) {
    auto dispenser = std::async(std::launch::async, [&] {
      const std::string got = pty.Read(5);
      if (!reply.empty()) pty.Write(reply);
      return got;
    });
    TrkState state;
    driver.Operations->GetState(driver, state, 1, 1, 0);
    const std::string got = dispenser.get();
    if (request) *request = got;
    return driver.Operations->GetLinkStatus(driver, 1);
  }

  testing::Pty pty;
  testing::RecordingPause pause;
  SerialPortManager ports;
  TVM30 driver;
};

TEST_F(SerialTest, FrameGoesOutAndTheReplyIsValidated) {
  std::string request;
  EXPECT_EQ(Poll(Framed("01S25"), &request), 1);
  EXPECT_EQ(request, "\x02\x30\x31\x53\x52");
  EXPECT_EQ(driver.DispState[1], 0xE5);
}

TEST_F(SerialTest, OutcomesOfTheReply) {
  std::string badCheck = Framed("01S25");
  badCheck.back() ^= 1;
  const struct {
    const char* what;
    std::string reply;
    uint8_t link;
    int32_t error;
  } cases[] = {
      {"nothing arrives", "", 2, kErrorTimeout},
      {"too little arrives", Framed("01S25").substr(0, 4), 3, 246},
      {"bad check byte", badCheck, 3, 222},
      {"no STX", "\x03" + Framed("01S25").substr(1), 3, 223},
      {"good again", Framed("01S10"), 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Poll(c.reply), c.link) << c.what;
    EXPECT_EQ(ports.GetError(2), c.error) << c.what;
  }
}

TEST_F(SerialTest, LateBytesOfAnEarlierReplyAreDiscarded) {
  Poll("");                    // the dispenser stays silent…
  pty.Write(Framed("01S25"));  // …then answers too late
  EXPECT_EQ(Poll(Framed("01S10")), 1);
  EXPECT_EQ(driver.DispState[1], 0xC0);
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
  ports.SetReopenHandler(2, {[](void*, int32_t channel) { reopened = channel; }, nullptr});
  pty.CloseMaster();  // the line is gone: reading fails
  TrkState state;
  EXPECT_THROW(driver.Operations->GetState(driver, state, 1, 1, 0), ESerialIO);
  EXPECT_EQ(reopened, 2);
}

}  // namespace
}  // namespace dravink::cli
