// The COM-port manager under Wine, the core driver on top: COM5 served by
// the native dispenser simulator over a pseudo-terminal, COM6 silent, COM7
// answering short, COM8 a quirky one, COM10 telling its line format
// (com_ports.sh makes them); the loaded module on COM5 too.
#include "ports/win32/com_port_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "cli/module/module_host.h"
#include "driver/operation_table.h"
#include "link/frame.h"
#include "link/line_setup.h"
#include "table/vm30_table.h"

namespace dravink::ports::win32 {
namespace {

TEST(ComPortNames, ComNamesGoToTheDeviceNamespace) {
  EXPECT_EQ(DevicePath("COM5"), L"\\\\.\\COM5");
  EXPECT_EQ(DevicePath("com12"), L"\\\\.\\COM12");
  EXPECT_EQ(DevicePath("\\\\.\\COM12"), L"\\\\.\\COM12");
  EXPECT_EQ(DevicePath("\\\\.\\com3"), L"\\\\.\\COM3");
  EXPECT_EQ(DevicePath("\\\\.\\CNCA0"), L"\\\\.\\CNCA0");  // a virtual port's own name
}

TEST(ComPortNames, OtherNamesAreRefused) {
  for (const char* name :
       {"", "COM", "COMX", "COM5x", "LPT1", "/dev/ttyS0", "\\\\.\\", "C:\\x", "\\\\.\\COM1a"}) {
    EXPECT_EQ(DevicePath(name), std::nullopt) << name;
    ComPortManager ports;
    EXPECT_THROW(ports.Map(1, name), SerialError) << name;
    EXPECT_FALSE(ports.HasDevice(1)) << name;
  }
}

// Line 1's pair of channels, 1 out and 2 in, both on port.
void MapLine(ComPortManager& ports, const std::string& port) {
  ports.Map(1, port);
  ports.Map(2, port);
}
void OpenLine(ComPortManager& ports) {
  ports.OpenPort(1, 3, 9600, 64, 3, 0);
  ports.OpenPort(2, 3, 9600, 64, 3, 0);
}
// One exchange on line 1: the 5-byte frame out, up to length bytes of reply in.
int32_t TransferOnLine1(ComPortManager& ports, const uint8_t* frame, uint8_t* reply,
                        uint8_t length) {
  const link::TransferRequest pair[2] = {ports.MakeRequest(2, 2, frame, 0, reply, length, 2, 1),
                                         ports.MakeRequest(1, 1, frame, 5, reply, 0, 0, 0)};
  return ports.Transfer(pair, 2);
}

// A driver of the core on one COM port, line 1 (channels 1 and 2), opened.
struct CoreLine {
  explicit CoreLine(const char* port)
      : driver(0, &ports, platform::SleepingPause(), kVM30Operations) {
    MapLine(ports, port);
    Ops().InitLine(driver, 1);
  }
  const OperationTable& Ops() { return *driver.Operations; }
  uint8_t State(int32_t addr = 1) {
    TrkState state{};
    Ops().GetState(driver, state, 1, addr, 0);
    return static_cast<uint8_t>(state.StateCode);
  }
  uint8_t Link() { return Ops().GetLinkStatus(driver, 1); }

  ComPortManager ports;
  TVM30 driver;
};

class ServedLine : public ::testing::Test, protected CoreLine {
 protected:
  ServedLine() : CoreLine("COM5") {}
};

TEST_F(ServedLine, StatePollsGetTheFreeDispenser) {
  for (int i = 0; i < 3; ++i) {  // the port stays usable from one request to the next
    EXPECT_EQ(State(), 0xC0) << i;
    EXPECT_EQ(Link(), 1) << i;
    EXPECT_EQ(ports.GetStatus(2), link::kStatusGood) << i;
    EXPECT_EQ(ports.GetError(2), 0) << i;
  }
}

TEST_F(ServedLine, PresetStartAndReadings) {
  Ops().SetPrice(driver, 1, 1, 1, 0, 0, 45.60);
  EXPECT_EQ(State(), 0xC0);
  Ops().SetDoseVolume(driver, 1, 1, 1, 0, 2.5);  // the simulator lifts nozzle 1 (--auto)
  EXPECT_EQ(Link(), 1);
  EXPECT_EQ(State(), 0xC8);  // dose accepted, waiting for the start
  Ops().Start(driver, 1, 1, 1, false);
  EXPECT_EQ(Link(), 1);
  // Fuelling (0xD1) until the dose is reached and the simulator hangs the
  // nozzle; the "9" status is acknowledged and reads as free.
  uint8_t state = 0;
  for (int polls = 0; polls < 1000 && (state = State()) != 0xC0; ++polls)
    ASSERT_TRUE(state == 0xD1 || state == 0xD9) << std::hex << int(state);
  ASSERT_EQ(state, 0xC0);
  double volume = -1, money = -1;
  Ops().ReadResult(driver, 1, 1, volume, money);
  EXPECT_EQ(Link(), 1);
  EXPECT_EQ(std::llround(volume * 100), 250);
  EXPECT_EQ(std::llround(money * 100), 11400);
  double total = -1;
  uint64_t other = 0;
  Ops().ReadTotal(driver, 1, 1, 1, total, other, 0, 0);
  EXPECT_EQ(Link(), 1);
  EXPECT_GE(std::llround(total * 100), 250);
}

// Wine lets a second program open a COM port (it checks no sharing on
// serial devices; Windows refuses with access denied), so the refusal is
// met here on a file held without sharing, reached through the device
// namespace as a port driver's own name is.
TEST(ComPortOpen, APortHeldElsewhereIsBusy) {
  wchar_t folder[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring file = std::wstring(folder) + L"dravink-held-port";
  const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ComPortManager ports;
  ports.Map(1, "\\\\.\\" + std::string(file.begin(), file.end()));
  EXPECT_THROW(ports.OpenPort(1, 3, 9600, 64, 3, 0), DeviceBusy);
  CloseHandle(held);
}

TEST(ComPortOpen, FreedPortOpensForTheNextOwner) {
  {
    ComPortManager first;
    first.Map(1, "COM5");
    first.OpenPort(1, 3, 9600, 64, 3, 0);
  }
  ComPortManager second;
  second.Map(1, "COM5");
  EXPECT_NO_THROW(second.OpenPort(1, 3, 9600, 64, 3, 0));
}

TEST(ComPortOpen, APortThatIsNotThereIsAnErrorButNotBusy) {
  ComPortManager ports;
  ports.Map(1, "COM9");
  try {
    ports.OpenPort(1, 3, 9600, 64, 3, 0);
    ADD_FAILURE() << "COM9 opened";
  } catch (const DeviceBusy& e) {
    ADD_FAILURE() << e.what();
  } catch (const SerialError& e) {
    EXPECT_NE(std::string(e.what()).find("COM9"), std::string::npos) << e.what();
  }
  ComPortManager unmapped;
  EXPECT_THROW(unmapped.OpenPort(1, 3, 9600, 64, 3, 0), SerialError);
}

TEST(ComPortTransfer, AChannelNeverOpenedIsNotOpen) {
  ComPortManager ports;
  MapLine(ports, "COM5");
  const uint8_t frame[] = {0x02, '0', '1', 'S', 0x52};
  uint8_t reply[7] = {};
  EXPECT_EQ(TransferOnLine1(ports, frame, reply, 7), kErrorNotOpen);
  EXPECT_EQ(ports.GetStatus(2), link::kStatusError);
  EXPECT_EQ(ports.GetError(2), kErrorNotOpen);
}

// With no validator registered the port manager judges the length itself,
// as the termios one does: 4 bytes of 7 are a length error, not silence.
TEST(ComPortTransfer, AShortReplyWithNoValidatorIsALengthError) {
  ComPortManager ports;
  MapLine(ports, "COM7");
  OpenLine(ports);
  const uint8_t frame[] = {0x02, '0', '1', 'S', 0x52};
  uint8_t reply[7] = {};
  EXPECT_EQ(TransferOnLine1(ports, frame, reply, 7), 0);
  EXPECT_EQ(std::string(reply, reply + 4), (std::string{0x02, '0', '1', 'S'}));
  EXPECT_EQ(ports.GetStatus(2), link::kStatusError);
  EXPECT_EQ(ports.GetError(2), link::kErrorLength);
}

// COM10 answers each 5 bytes with the line format its pseudo-terminal was
// set to, as the native side reads it back: what reaches the line, not what
// the port manager asked for.
TEST(ComPortFormat, TheLineRunsAt9600With8N1) {
  ComPortManager ports;
  MapLine(ports, "COM10");
  link::ReopenPair(ports, 2);  // as the driver opens a line
  const uint8_t frame[] = {0x02, '0', '1', 'S', 0x52};
  uint8_t reply[10] = {};
  EXPECT_EQ(TransferOnLine1(ports, frame, reply, 10), 0);
  EXPECT_EQ(std::string(reply, reply + 10), "  9600 8N1");
}

// COM6 takes every byte and never answers; COM7 answers a state request
// with the first 4 of its 7 bytes.
TEST(UnansweredLines, NothingOrTooLittleComesBack) {
  const struct {
    const char* port;
    uint8_t link, status;
    int32_t error;
  } cases[] = {
      {"COM6", 2, link::kStatusNoAnswer, kErrorTimeout},
      // To the validator, which tells a length error, not a timeout.
      {"COM7", 3, link::kStatusError, 246},
  };
  for (const auto& c : cases) {
    CoreLine line(c.port);
    line.State();
    EXPECT_EQ(line.Link(), c.link) << c.port;
    EXPECT_EQ(line.ports.GetStatus(2), c.status) << c.port;
    EXPECT_EQ(line.ports.GetError(2), c.error) << c.port;
  }
}

// COM8 answers a state request to address 98 with noise after the reply:
// the next request must not read it as its own.
TEST(StaleInput, IsPurgedBeforeEachRequest) {
  CoreLine line("COM8");
  for (int i = 0; i < 3; ++i) {
    line.State(98);
    EXPECT_EQ(line.Link(), 1) << i;
    EXPECT_EQ(line.State(), 0xC0) << i;
    EXPECT_EQ(line.Link(), 1) << i;
  }
}

// COM8 vanishes at a state request to address 99 and comes back on a new
// pseudo-terminal, as an adapter pulled out and plugged in again.
TEST(VanishedPort, IsOpenedAgainAtTheNextRequest) {
  CoreLine line("COM8");
  EXPECT_EQ(line.State(), 0xC0);
  EXPECT_EQ(line.Link(), 1);
  // Read as empty and a port in error: the request fails as a device's.
  EXPECT_THROW(line.State(99), ESerialIO);
  EXPECT_EQ(line.Link(), 3);
  EXPECT_EQ(line.ports.GetStatus(2), link::kStatusError);
  EXPECT_EQ(line.ports.GetError(2), kErrorDevice);
  // Why, for the message after the driver's: the port and the system's words.
  EXPECT_EQ(line.ports.Fault(2).rfind("\\\\.\\COM8: ", 0), 0u) << line.ports.Fault(2);
  EXPECT_EQ(line.State(), 0xC0);
  EXPECT_EQ(line.Link(), 1);
  EXPECT_EQ(line.ports.GetError(2), 0);
  EXPECT_EQ(line.ports.Fault(2), "");
}

// With no reopen handler registered the port manager opens the pair again
// itself, as the termios one does.
TEST(VanishedPort, IsOpenedAgainWithoutAReopenHandler) {
  ComPortManager ports;
  MapLine(ports, "COM8");
  OpenLine(ports);
  const auto state = [&](const uint8_t(&frame)[5]) {
    uint8_t reply[7] = {};
    return TransferOnLine1(ports, frame, reply, 7);
  };
  EXPECT_EQ(state({0x02, '9', '9', 'S', 0x53}), kErrorDevice);
  EXPECT_EQ(ports.GetError(2), kErrorDevice);
  // Back a moment later, under a new pseudo-terminal: each request tries it.
  int32_t result = -1;
  for (int i = 0; i < 50 && (result = state({0x02, '0', '1', 'S', 0x52})) != 0; ++i) Sleep(20);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ports.GetStatus(2), link::kStatusGood);
}

// What --module PATH will run: the built Dravink.dll on COM5.
TEST(ModuleOnComPort, TheLoadedModuleDrivesTheServedLine) {
  cli::win32::LoadedModule module(L"" DRAVINK_MODULE_PATH);
  ComPortManager ports;
  MapLine(ports, "COM5");
  TVM30& driver = module.NewDriver(ports);
  const OperationTable& ops = *driver.Operations;
  ops.InitLine(driver, 1);
  TrkState state{};
  ops.GetState(driver, state, 1, 1, 0);
  EXPECT_EQ(state.StateCode, 0xC0);
  EXPECT_EQ(ops.GetLinkStatus(driver, 1), 1);
  EXPECT_EQ(ports.GetStatus(2), link::kStatusGood);
}

}  // namespace
}  // namespace dravink::ports::win32
