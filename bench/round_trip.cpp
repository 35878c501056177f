// The state exchange ("01S", a 7-byte reply) made by the core's Exchange
// through one port manager, timed exchange by exchange: the termios one
// natively, the COM-port one in the MinGW build (run under Wine). The same
// source on both sides, so that only the port manager differs; a plain
// loop, as Google Benchmark does not build with MinGW.
// Under Windows (Wine) the same exchange can also be made straight on the
// port, without the port manager, to tell Wine's own cost from ours: with the
// calls the port manager makes for an exchange ("win32-calls": purge, write
// timeouts, write, read timeouts, read), or with the fewest ("win32-bare":
// the timeouts set once; purge, write, read).
// Usage: PROGRAM DEVICE [EXCHANGES] [WARM_UP] [MODE]; prints one JSON object.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "driver/vm30.h"
#include "link/exchange.h"
#include "platform/pause.h"
#include "table/vm30_table.h"

#ifdef _WIN32
#include <windows.h>

#include "ports/win32/com_port_manager.h"
using Ports = dravink::ports::win32::ComPortManager;
constexpr const char* kPortManager = "com";

// The performance counter, as a Windows program would time itself.
double Now() {
  static const double hz = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / hz;
}
#else
#include <chrono>

#include "ports/posix/serial_port_manager.h"
using Ports = dravink::ports::SerialPortManager;
constexpr const char* kPortManager = "termios";

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
#endif

namespace {

using namespace dravink;

// The driver's pauses are not part of an exchange.
class NoPause final : public platform::Pause {
 public:
  void Sleep(uint32_t) override {}
};

#ifdef _WIN32
// One state exchange straight on port; false when its reply did not come.
bool RawExchange(HANDLE port, bool everyCall) {
  static const uint8_t request[] = {0x02, '0', '1', 'S', '0' ^ '1' ^ 'S'};
  COMMTIMEOUTS write{}, read{};
  write.WriteTotalTimeoutConstant = 256;
  read.ReadTotalTimeoutConstant = 263;
  uint8_t reply[7];
  DWORD n = 0, got = 0;
  PurgeComm(port, PURGE_RXCLEAR);
  if (everyCall && !SetCommTimeouts(port, &write)) return false;
  if (!WriteFile(port, request, sizeof request, &n, nullptr) || n != sizeof request) return false;
  if (everyCall && !SetCommTimeouts(port, &read)) return false;
  while (got < sizeof reply) {
    if (!ReadFile(port, reply + got, sizeof reply - got, &n, nullptr) || n == 0) return false;
    got += n;
  }
  return reply[0] == 0x02;
}

// The port opened as the port manager opens it; null when it cannot be.
HANDLE OpenRaw(const char* name) {
  const auto path = ports::win32::DevicePath(name);
  if (!path) return INVALID_HANDLE_VALUE;
  HANDLE port = ports::win32::OpenAlone(*path);
  if (port == INVALID_HANDLE_VALUE ||
      ports::win32::SetUpLine(port, CBR_9600) == ports::win32::LineSetUp::kNotSerial)
    return INVALID_HANDLE_VALUE;
  COMMTIMEOUTS both{};
  both.WriteTotalTimeoutConstant = 256;
  both.ReadTotalTimeoutConstant = 263;
  SetCommTimeouts(port, &both);
  return port;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: round_trip DEVICE [EXCHANGES] [WARM_UP]\n", stderr);
    return 2;
  }
  const int exchanges = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  const int warmUp = argc > 3 ? std::max(0, std::atoi(argv[3])) : 20;
  const std::string mode = argc > 4 ? argv[4] : "";
  try {
    Ports ports;
    NoPause pause;
    TVM30 driver(0, &ports, pause, kVM30Operations);
    ports.Map(1, argv[1]);
    ports.Map(2, argv[1]);
    std::function<bool()> exchange = [&] {
      link::Buffer buffer;
      buffer[0] = '0', buffer[1] = '1', buffer[2] = 'S';
      return link::Exchange(ExchangeOn(driver, 1), buffer, 3, 7) == 0 &&
             driver.LinkStatus[1] == link::kStatusGood;
    };
    std::string side = kPortManager;
#ifdef _WIN32
    HANDLE raw = INVALID_HANDLE_VALUE;
    if (mode == "win32-calls" || mode == "win32-bare") {
      raw = OpenRaw(argv[1]);
      if (raw == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "round_trip: cannot open %s\n", argv[1]);
        return 1;
      }
      const bool everyCall = mode == "win32-calls";
      exchange = [raw, everyCall] { return RawExchange(raw, everyCall); };
      side = mode;
    }
#endif
    if (side == kPortManager) driver.Operations->InitLine(driver, 1);
    int bad = 0;
    for (int i = 0; i < warmUp; ++i) bad += !exchange();
    if (bad == warmUp && warmUp > 0) {
      std::fprintf(stderr, "round_trip: %s does not answer\n", argv[1]);
      return 1;
    }
    bad = 0;
    std::vector<double> us(static_cast<std::size_t>(exchanges));
    for (double& t : us) {
      const double start = Now();
      bad += !exchange();
      t = (Now() - start) * 1e6;
    }
    double sum = 0;
    for (double t : us) sum += t;
    std::sort(us.begin(), us.end());
    std::printf(
        "{\"port_manager\": \"%s\", \"exchanges\": %d, \"bad\": %d, \"median_us\": %.1f, "
        "\"mean_us\": %.1f, \"min_us\": %.1f, \"p90_us\": %.1f, \"max_us\": %.1f}\n",
        side.c_str(), exchanges, bad, us[us.size() / 2], sum / exchanges, us.front(),
        us[us.size() * 9 / 10], us.back());
#ifdef _WIN32
    if (raw != INVALID_HANDLE_VALUE) CloseHandle(raw);
#endif
    return bad ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "round_trip: %s\n", e.what());
    return 1;
  }
}
