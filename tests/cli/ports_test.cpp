// `dravink ports`: the listing from a system tree of the test's own (sysfs,
// /dev with its by-id names, /proc), and the program on pseudo-terminals,
// one held by dravink-sim and one that nobody has open.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/commands/ports.h"
#include "process.h"

namespace dravink::testing {
namespace {

namespace fs = std::filesystem;
using cli::ListedPort;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets a fresh tree under the temporary directory, removed again in TearDown. Tty and
// Holding fill it before the listing runs, and folders_ hands its three roots to the code under
// test in place of the real ones.
class SystemTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. A run that crashed may
    // have left a tree under the same id, so it is removed first.
    root_ = fs::temp_directory_path() / ("dravink-ports-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    folders_ = {(root_ / "sys").string(), (root_ / "dev").string(), (root_ / "proc").string()};
    fs::create_directories(root_ / "proc");
    fs::create_directories(root_ / "sys/bus/drivers");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A tty in sysfs, with its driver (none: no device link) and UART type.
  void Tty(const std::string& name, const std::string& driver, const char* type = nullptr) {
    const fs::path tty = root_ / "sys/class/tty" / name;
    fs::create_directories(tty);
    // An empty driver leaves the tty without a device directory, which is how the tests make a
    // console.
    if (!driver.empty()) {
      fs::create_directories(root_ / "sys/bus/drivers" / driver);
      fs::create_directories(tty / "device");
      fs::create_directory_symlink(root_ / "sys/bus/drivers" / driver, tty / "device/driver");
    }
    if (type) std::ofstream(tty / "type") << type << "\n";
    fs::create_directories(root_ / "dev");
    // A plain empty file takes the place of the device node: it can be opened and locked, though
    // it is no terminal.
    std::ofstream(root_ / "dev" / name);
  }
  // A process of the given name with device open as its descriptor 3.
  void Holding(const std::string& pid, const std::string& name, const std::string& device) {
    fs::create_directories(root_ / "proc" / pid / "fd");
    std::ofstream(root_ / "proc" / pid / "comm") << name << "\n";
    // The link's target is the full device path. Holding("4242", "minicom", "ttyACM0") makes
    // proc/4242/fd/3 point to dev/ttyACM0, and the holder's name comes from comm beside it.
    fs::create_symlink(root_ / "dev" / device, root_ / "proc" / pid / "fd/3");
  }
  std::string Dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

  fs::path root_;
  cli::SystemFolders folders_;
};

TEST_F(SystemTree, ListsTheSerialTtysWithTheirDriversNamesAndUse) {
  Tty("ttyS0", "serial8250", "4");
  Tty("ttyS1", "serial8250", "0");  // no UART behind it
  Tty("ttyS10", "serial8250", "4");
  Tty("ttyS2", "serial8250", "4");
  Tty("ttyUSB0", "ftdi_sio");
  Tty("ttyACM0", "cdc_acm");
  Tty("tty1", "");       // a console, not a serial device
  Tty("ttyprintk", "");  // nor this
  fs::create_directories(root_ / "dev/serial/by-id");
  // A relative target is resolved from the link's own directory: from dev/serial/by-id, two levels
  // up is dev, so this reaches dev/ttyUSB0.
  fs::create_symlink("../../ttyUSB0", root_ / "dev/serial/by-id/usb-Maker_Cable_A1B2-if00-port0");
  Holding("4242", "minicom", "ttyACM0");
  // Held for itself by another program, as dravink does.
  const int held = ::open(Dev("ttyS2").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  // An flock belongs to this open of the file, so another open conflicts with it even within the
  // same process. The tree's proc has no entry for this holder, so the listing can only say that
  // the port is locked.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // The listing has to run before held is closed, since closing it drops the lock and ttyS2 would
  // then be free.
  const auto devices = cli::ListPorts(folders_);
  ::close(held);
  std::vector<std::string> paths;
  for (const auto& d : devices) paths.push_back(d.path);
  // The order is checked too: ttyS2 comes before ttyS10, so numbers count as numbers, where a
  // plain string sort would swap them. ttyS1, of type 0, and the two ttys without a driver are
  // left out.
  EXPECT_THAT(paths, ElementsAre(Dev("ttyACM0"), Dev("ttyS0"), Dev("ttyS2"), Dev("ttyS10"),
                                 Dev("ttyUSB0")));
  // Stops the test on a wrong count, before the fixed indexes below could run past the end.
  ASSERT_EQ(devices.size(), 5u);
  const ListedPort& acm = devices[0];
  EXPECT_EQ(acm.driver, "cdc_acm");
  EXPECT_EQ(acm.use, ListedPort::Use::kBusy);
  EXPECT_EQ(acm.holder, "minicom (pid 4242)");
  EXPECT_EQ(devices[1].driver, "serial8250");
  EXPECT_EQ(devices[1].use, ListedPort::Use::kFree);
  EXPECT_EQ(devices[2].use, ListedPort::Use::kBusy);
  EXPECT_THAT(devices[2].holder, HasSubstr("locked"));
  const ListedPort& usb = devices[4];
  EXPECT_EQ(usb.driver, "ftdi_sio");
  EXPECT_THAT(usb.names,
              ElementsAre((root_ / "dev/serial/by-id/usb-Maker_Cable_A1B2-if00-port0").string()));
  EXPECT_EQ(usb.use, ListedPort::Use::kFree);

  // By its stable name it is the same device.
  const ListedPort byId = cli::DescribePort(
      (root_ / "dev/serial/by-id/usb-Maker_Cable_A1B2-if00-port0").string(), folders_);
  // The driver is filed in sysfs under ttyUSB0, so the right answer here means the link was
  // followed to its target.
  EXPECT_EQ(byId.driver, "ftdi_sio");
  EXPECT_EQ(byId.use, ListedPort::Use::kFree);
}

TEST_F(SystemTree, NoSerialDevicesIsAnEmptyListAndPrintedAsSuch) {
  Tty("tty1", "");
  EXPECT_TRUE(cli::ListPorts(folders_).empty());
  std::ostringstream text, json;
  // An empty list still returns 0: finding no ports is a result, not a failure. The third argument
  // picks JSON over text.
  EXPECT_EQ(cli::PrintPorts({}, {}, false, text), 0);
  EXPECT_EQ(text.str(), "ports: no serial devices found\n");
  EXPECT_EQ(cli::PrintPorts({}, {}, true, json), 0);
  EXPECT_EQ(json.str(), "{\"command\":\"ports\",\"count\":0}\n");
}

TEST(PortsProgram, APseudoTerminalIsBusyWhileTheSimulatorHasItAndFreeOtherwise) {
  // Nobody has this one open.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string at once, because ptsname returns a static buffer that a later call may
  // overwrite.
  const std::string idle = ::ptsname(master);

  Background sim(DRAVINK_SIM_PROGRAM, {"--pty"});
  const std::string out = sim.WaitFor("serving");
  // The simulator's first line is taken whole as the device path, so it must start with /dev/pts/.
  // The check comes before the path is passed on as an argument.
  const std::string served = out.substr(0, out.find('\n'));
  ASSERT_EQ(served.rfind("/dev/pts/", 0), 0u) << out;

  Output o = RunProgram(DRAVINK_PROGRAM,
                        {"--device", "1=" + served, "--device", "3=" + idle, "--json", "ports"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The expected text stops after "(pid " because the number differs from run to run.
  EXPECT_THAT(o.out, HasSubstr("{\"command\":\"port\",\"device\":\"" + served +
                               "\",\"use\":\"busy\",\"by\":\"dravink-sim (pid "));
  EXPECT_THAT(o.out,
              HasSubstr("{\"command\":\"port\",\"device\":\"" + idle + "\",\"use\":\"free\"}"));
  o = RunProgram(DRAVINK_PROGRAM, {"--device", "1=" + idle, "ports"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("port:  device " + idle + "  use free\n"));
  // The simulator has to live until both listings are done. Its exit status 0 shows that it ended
  // by itself, as a kill would give 128 plus the signal.
  sim.Send("quit");
  EXPECT_EQ(sim.Wait(), 0);
  ::close(master);
}

}  // namespace
}  // namespace dravink::testing
