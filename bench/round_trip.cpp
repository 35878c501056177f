// The state exchange ("01S", a 7-byte reply) made by the core's Exchange
// through one port manager, timed exchange by exchange: the termios one
// natively, the COM-port one in the MinGW build (run under Wine). The same
// source on both sides, so that only the port manager differs; a plain
// loop, as Google Benchmark does not build with MinGW.
// Usage: PROGRAM DEVICE [EXCHANGES] [WARM_UP]; prints one JSON object.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "driver/vm30.h"
#include "link/exchange.h"
#include "platform/pause.h"
#include "table/vm30_table.h"

#ifdef _WIN32
#include <windows.h>

#include "cli/win32/com_port_manager.h"
using Ports = dravink::cli::win32::ComPortManager;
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

#include "cli/serial_port_manager.h"
using Ports = dravink::cli::SerialPortManager;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: round_trip DEVICE [EXCHANGES] [WARM_UP]\n", stderr);
    return 2;
  }
  const int exchanges = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  const int warmUp = argc > 3 ? std::max(0, std::atoi(argv[3])) : 20;
  try {
    Ports ports;
    NoPause pause;
    TVM30 driver(0, &ports, pause, kVM30Operations);
    ports.Map(1, argv[1]);
    ports.Map(2, argv[1]);
    driver.Operations->InitLine(driver, 1);
    const auto exchange = [&] {
      link::Buffer buffer;
      buffer[0] = '0', buffer[1] = '1', buffer[2] = 'S';
      return link::Exchange(ExchangeOn(driver, 1), buffer, 3, 7) == 0 &&
             driver.LinkStatus[1] == link::kStatusGood;
    };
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
        kPortManager, exchanges, bad, us[us.size() / 2], sum / exchanges, us.front(),
        us[us.size() * 9 / 10], us.back());
    return bad ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "round_trip: %s\n", e.what());
    return 1;
  }
}
