// The tools' real path at the wire's speed: dravink-sim --wire-time on its
// own pseudo-terminals, the termios port manager, the driver with its real
// pauses. Four lines of two addresses each polled as `watch --interval 0`
// polls them, beside one line alone; where a poll's time beyond the bound
// goes; `scan` of every address on a silent line and on a line with one
// slow dispenser.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/commands/scan.h"
#include "cli/session/polling.h"
#include "link/exchange.h"
#include "platform/pause.h"
#include "ports/posix/serial.h"
#include "ports/posix/serial_port_manager.h"
#include "pty_pair.h"
#include "sim_program.h"
#include "table/vm30_table.h"

namespace {

using namespace dravink;
using Clock = std::chrono::steady_clock;

constexpr double kBound = 1 / 0.0225;  // polls/s: 12.5 ms on the wire, the 10 ms pause
constexpr auto kWire = std::chrono::microseconds(12500);
constexpr int kLines = 4;
constexpr int kRounds = 2;
constexpr auto kWatched = std::chrono::seconds(4);  // per round and arrangement

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// dravink-sim --wire-time serving lines of its own pseudo-terminals, their
// paths in order.
struct Served {
  explicit Served(const std::vector<std::string>& lines, bool wireTime = true)
      : sim(Args(lines, wireTime)) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      paths.push_back(sim.ReadLine());
      if (paths.back().rfind("/dev/", 0) != 0)
        throw std::runtime_error("dravink-sim printed no pseudo-terminal");
    }
  }
  static std::vector<std::string> Args(const std::vector<std::string>& lines, bool wireTime) {
    std::vector<std::string> args;
    for (const std::string& line : lines) args.insert(args.end(), {"--line", line});
    if (wireTime) args.push_back("--wire-time");
    return args;
  }
  bench::SimProgram sim;
  std::vector<std::string> paths;
};

// A line's polls over the time from its first to its last.
struct LineRate {
  uint64_t polls = 0;
  Clock::time_point first, last;
  double polls1 = 0, seconds = 0;  // summed over rounds
  void Close() {
    if (polls > 1) {
      polls1 += static_cast<double>(polls - 1);
      seconds += std::chrono::duration<double>(last - first).count();
    }
    polls = 0;
  }
  double PerSecond() const { return seconds > 0 ? polls1 / seconds : 0; }
};

// cli::LinePollers over the first count of paths as lines 1, 3, 5, 7.
bool Watch(const std::vector<std::string>& paths, int count, std::array<LineRate, 9>& rates) {
  cli::Settings settings;
  for (int i = 0; i < count; ++i) {
    const int line = 1 + 2 * i;
    settings.devices[line] = paths[static_cast<std::size_t>(i)];
    settings.lines.push_back(line);
    settings.lineAddrs[line] = {1, 2};
  }
  std::ostringstream out, err;
  cli::Session session(settings, out, err);
  bool good = true;
  {
    // Each element is written by its line's thread alone, and read once they have ended.
    cli::LinePollers pollers(session, 0, 0, [&](const cli::Sample& x) {
      LineRate& r = rates[static_cast<std::size_t>(x.line)];
      r.last = Clock::now();
      if (r.polls++ == 0) r.first = r.last;
      if (x.link != 1) good = false;
    });
    std::this_thread::sleep_for(kWatched);
  }
  for (LineRate& r : rates) r.Close();
  return good;
}

void BM_WatchFourLinesOneSimulator(benchmark::State& state) {
  std::array<LineRate, 9> alone{}, four{};
  bool good = true;
  try {
    Served served(std::vector<std::string>(kLines, "pty=1,2"));
    for (auto _ : state) {
      for (int round = 0; round < kRounds; ++round) {
        good &= Watch(served.paths, 1, alone);
        good &= Watch(served.paths, kLines, four);
      }
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  if (!good) return state.SkipWithError("a poll got no good reply");
  double slowest = kBound, mean = 0;
  for (int i = 0; i < kLines; ++i) {
    const double rate = four[static_cast<std::size_t>(1 + 2 * i)].PerSecond();
    slowest = std::min(slowest, rate);
    mean += rate / kLines;
  }
  state.counters["bound/s"] = kBound;
  state.counters["alone/s"] = alone[1].PerSecond();
  state.counters["alone_ratio"] = alone[1].PerSecond() / kBound;
  state.counters["four_min/s"] = slowest;
  state.counters["four_mean/s"] = mean;
  state.counters["four_min_ratio"] = slowest / kBound;
  state.counters["rounds"] = kRounds;
  state.counters["seconds"] = std::chrono::duration<double>(kWatched).count();
}
BENCHMARK(BM_WatchFourLinesOneSimulator)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Where a poll's time beyond 22.5 ms goes, on one line alone: the same state
// exchange made ever closer to the tools' way, each step adding one thing;
// the steps take turns, round by round, so that the machine's changes fall
// on all of them.
constexpr int kGapRounds = 5;
constexpr int kGapPolls = 40;  // per step and round

// The driver's pause service, timed.
class TimedPause final : public platform::Pause {
 public:
  void Sleep(uint32_t ms) override {
    const auto start = Clock::now();
    platform::SleepingPause().Sleep(ms);
    late.push_back(Micros(Clock::now() - start - std::chrono::milliseconds(ms)));
  }
  std::vector<double> late;  // µs, each pause
};

double Mean(const std::vector<double>& xs) {
  double sum = 0;
  for (double x : xs) sum += x;
  return xs.empty() ? 0 : sum / static_cast<double>(xs.size());
}

double Median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

// Each poll's time beyond its bound and each pause's lateness, in µs.
struct Step {
  std::vector<double> extra, pauseLate;
};

// The request written and the 7-byte reply read straight on the device:
// spinning on non-blocking reads, or blocked in poll as the port manager is.
void Raw(const std::string& path, bool spin, Clock::duration bound, Step& step) {
  std::string error;
  const int fd = ports::OpenSerial(path, error);
  if (fd < 0) throw std::runtime_error(error);
  static const uint8_t request[] = {0x02, '0', '1', 'S', '0' ^ '1' ^ 'S'};
  for (int i = 0; i < kGapPolls; ++i) {
    ::tcflush(fd, TCIFLUSH);
    const auto start = Clock::now();
    if (::write(fd, request, sizeof request) != sizeof request) throw std::runtime_error("write");
    uint8_t reply[16];
    for (std::size_t got = 0; got < 7;) {
      if (!spin) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) throw std::runtime_error("no reply");
      }
      const ssize_t n = ::read(fd, reply + got, 7 - got);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    step.extra.push_back(Micros(Clock::now() - start - bound));
  }
  ::close(fd);
}

// link::Exchange through the termios port manager, or GetState with its real
// pause.
void Driven(const std::string& path, bool getState, Step& step) {
  ports::SerialPortManager ports;
  TimedPause pause;
  TVM30 driver(0, &ports, pause, kVM30Operations);
  ports.Map(1, path);
  ports.Map(2, path);
  driver.Operations->InitLine(driver, 1);
  pause.late.clear();
  for (int i = 0; i < kGapPolls; ++i) {
    const auto start = Clock::now();
    if (getState) {
      TrkState s;
      driver.Operations->GetState(driver, s, 1, 1, 0);
      step.extra.push_back(Micros(Clock::now() - start - kWire - std::chrono::milliseconds(10)));
    } else {
      link::Buffer buffer;
      buffer[0] = '0', buffer[1] = '1', buffer[2] = 'S';
      link::Exchange(ExchangeOn(driver, 1), buffer, 3, 7);
      step.extra.push_back(Micros(Clock::now() - start - kWire));
    }
    if (driver.LinkStatus[1] != link::kStatusGood) throw std::runtime_error("no good reply");
  }
  step.pauseLate.insert(step.pauseLate.end(), pause.late.begin(), pause.late.end());
}

void BM_RealPathGap(benchmark::State& state) {
  // The steps: at once (no wire time), raw spinning, raw in poll, the port
  // manager's exchange, GetState with 1 ns of slack, with the default.
  std::array<Step, 6> steps;
  try {
    Served at(std::vector<std::string>{"pty=1"}, false), wired(std::vector<std::string>{"pty=1"});
    const std::string& path = wired.paths[0];
    for (auto _ : state) {
      for (int round = 0; round < kGapRounds; ++round) {
        ::prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
        Raw(at.paths[0], true, {}, steps[0]);
        Raw(path, true, kWire, steps[1]);
        Raw(path, false, kWire, steps[2]);
        Driven(path, false, steps[3]);
        Driven(path, true, steps[4]);
        ::prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0);  // the thread's default back
        Driven(path, true, steps[5]);
      }
    }
  } catch (const std::exception& e) {
    ::prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0);
    return state.SkipWithError(e.what());
  }
  const char* names[] = {"at_once",  "raw_spin",  "raw_poll",
                         "exchange", "poll_fine", "poll_default"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    state.counters[std::string(names[i]) + "_us"] = Mean(steps[i].extra);
    state.counters[std::string(names[i]) + "_median_us"] = Median(steps[i].extra);
  }
  state.counters["pause_fine_us"] = Mean(steps[4].pauseLate);
  state.counters["pause_fine_median_us"] = Median(steps[4].pauseLate);
  state.counters["pause_default_us"] = Mean(steps[5].pauseLate);
  state.counters["pause_default_median_us"] = Median(steps[5].pauseLate);
  state.counters["polls"] = kGapRounds * kGapPolls;
}
BENCHMARK(BM_RealPathGap)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kSlowAddr = 42;
constexpr int kSlowMs = 40;  // beyond the wire, within the scan's wait

// `scan` of 0 to 99 on line 1 over path: seconds, and what it printed.
double Scan(const std::string& path, std::string& printed) {
  cli::Settings settings;
  settings.devices[1] = path;
  settings.json = true;
  std::ostringstream out, err;
  cli::Session session(settings, out, err);
  const auto start = Clock::now();
  cli::RunScan(session, 0, cli::kLastAddr);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  printed = out.str();
  return seconds;
}

void BM_ScanEveryAddress(benchmark::State& state) {
  double silent = 0, slow = 0;
  std::string silentOut, slowOut;
  try {
    bench::SilentPty nobody;
    bench::SimProgram sim({"--pty", "--addr", std::to_string(kSlowAddr), "--wire-time"});
    const std::string path = sim.ReadLine();
    if (path.rfind("/dev/", 0) != 0) return state.SkipWithError("no pseudo-terminal");
    sim.Send("fault delay " + std::to_string(kSlowMs) + " S", "fault delay");
    for (auto _ : state) {
      silent = Scan(nobody.Path(), silentOut);
      slow = Scan(path, slowOut);
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  const std::string found = "\"addr\":" + std::to_string(kSlowAddr) + ",";
  state.counters["silent_s"] = silent;
  state.counters["slow_s"] = slow;
  state.counters["silent_answering"] =
      silentOut.find("\"answering\":0") != std::string::npos ? 0 : 1;
  state.counters["slow_found"] = slowOut.find(found) != std::string::npos &&
                                 slowOut.find("\"answering\":1") != std::string::npos;
  state.counters["slow_ms"] = kSlowMs;
  state.counters["slow_addr"] = kSlowAddr;
  state.counters["scan_timeout_ms"] = cli::kScanTimeout;
}
BENCHMARK(BM_ScanEveryAddress)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
