// The wire's limit: state polls per second per line with the simulated
// lines taking their real time at 9600 bit/s and the driver's real pauses,
// against the bound of a state exchange's bytes on the wire plus its pause.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "driver/operation_table.h"
#include "sim/sim_port_manager.h"
#include "support.h"
#include "table/vm30_table.h"

namespace {

using namespace dravink;
using Clock = std::chrono::steady_clock;

constexpr auto kRunFor = std::chrono::seconds(4);
// A state request: 5 bytes out, 7 back, then the driver's 10 ms pause.
constexpr auto kPollPeriod = sim::WireTime(5 + 7) + std::chrono::milliseconds(10);

// steady_clock counts CLOCK_MONOTONIC, the clock the sleeps below wait on.
using Deadline = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// The emulated wire: sleeps to an absolute deadline, so that a sleep cut
// short by a signal resumes towards the same end.
void SleepUntil(Deadline end) {
  const int64_t ns = end.time_since_epoch().count();
  const timespec until{static_cast<time_t>(ns / 1'000'000'000),
                       static_cast<long>(ns % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void SleepOnWire(std::chrono::nanoseconds time) {
  SleepUntil(Clock::now() + time);
}

// The same, exact: sleeps to shortly before the deadline, then spins to it,
// so that the emulation's own wake-up latency stays out of the figures.
constexpr auto kSpinMargin = std::chrono::microseconds(200);
void SpinOnWire(std::chrono::nanoseconds time) {
  const Deadline end = Clock::now() + time;
  if (time > kSpinMargin) SleepUntil(end - kSpinMargin);
  while (Clock::now() < end) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();  // leaves the core to its other hardware thread
#endif
  }
}

double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct LineRun {
  long polls = 0;
  long failures = 0;  // raised, or a link status other than 1
  Clock::duration elapsed{};
  int slack = 0;  // ns, as the thread ran
};

// Polls line's dispenser for kRunFor once start opens and offset has passed.
void PollLine(TVM30& driver, int32_t line, unsigned long slack, Clock::duration offset,
              std::latch& ready, std::latch& start, LineRun& run) {
  if (slack != 0) ::prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
  run.slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  ready.count_down();
  start.wait();
  if (offset.count() > 0) std::this_thread::sleep_for(offset);
  const Clock::time_point begin = Clock::now();
  do {
    TrkState state;
    try {
      driver.Operations->GetState(driver, state, line, 1, 0);
      if (driver.LinkStatus[line] != 1 || state.StateCode != 0xC0) ++run.failures;
    } catch (const ESerialIO&) {
      ++run.failures;
    }
    ++run.polls;
    run.elapsed = Clock::now() - begin;
  } while (run.elapsed < kRunFor);
}

// The machine's share: the driver's 10 ms pause alone, slept by the
// platform's pause service on 1 or 32 threads at once; range(0) as
// slack_1ns below. Lateness is a sleep's time beyond 10 ms.
void BM_PauseSleep(benchmark::State& state) {
  if (state.range(0)) ::prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  platform::Pause& pause = platform::SleepingPause();
  const double cpuBefore = ThreadCpuSeconds();
  const Clock::time_point begin = Clock::now();
  for (auto _ : state) pause.Sleep(10);
  const double each = std::chrono::duration<double>(Clock::now() - begin).count() /
                      static_cast<double>(state.iterations());
  const double cpu = (ThreadCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  // 0 restores the default: later benchmarks' threads inherit this one's slack.
  ::prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0);
  state.counters["late_us"] =
      benchmark::Counter((each - 0.010) * 1e6, benchmark::Counter::kAvgThreads);
  state.counters["cpu_us"] = benchmark::Counter(cpu * 1e6, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_PauseSleep)
    ->ArgName("slack_1ns")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->Threads(1)
    ->Threads(32)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// range(0): lines busy at once, one thread each; range(1): 1 for a timer
// slack of 1 ns in those threads, 0 for the system's default; range(2): 1
// for the exact (spinning) wire emulation, 0 for the sleeping one; range(3):
// 1 to start the lines spread over one poll period, 0 to start them together
// (then all of them wake at the same moments, twice a poll).
void BM_WireLimit(benchmark::State& state) {
  const auto lines = static_cast<int32_t>(state.range(0));
  const unsigned long slack = state.range(1) ? 1 : 0;
  sim::SteadyClock clock;
  sim::SimPortManager ports(clock);
  ports.SetSleep(state.range(2) ? SpinOnWire : SleepOnWire, true);
  TVM30 driver(0, &ports, platform::SleepingPause(), kVM30Operations);
  for (int32_t line = 1; line <= lines; ++line) {
    ports.AddDispenser(line, 1);
    driver.Operations->InitLine(driver, line);
  }

  std::vector<LineRun> runs(static_cast<std::size_t>(lines));
  double cpu = 0;
  long allocations = 0;
  for (auto _ : state) {
    std::latch ready(lines), start(1);
    std::vector<std::thread> threads;
    for (int32_t line = 1; line <= lines; ++line) {
      const Clock::duration offset =
          state.range(3) ? kPollPeriod * (line - 1) / lines : Clock::duration::zero();
      threads.emplace_back(PollLine, std::ref(driver), line, slack, offset, std::ref(ready),
                           std::ref(start), std::ref(runs[static_cast<std::size_t>(line - 1)]));
    }
    ready.wait();
    const long allocationsBefore = bench::Allocations();
    const double cpuBefore = ProcessCpuSeconds();
    start.count_down();
    for (auto& t : threads) t.join();
    cpu = ProcessCpuSeconds() - cpuBefore;
    allocations = bench::Allocations() - allocationsBefore;
  }

  const double bound = 1.0 / std::chrono::duration<double>(kPollPeriod).count();
  double min = 1e9, sum = 0, extra = 0;
  long polls = 0, failures = 0;
  for (const LineRun& run : runs) {
    const double seconds = std::chrono::duration<double>(run.elapsed).count();
    const double rate = static_cast<double>(run.polls) / seconds;
    min = std::min(min, rate);
    sum += rate;
    extra += seconds / static_cast<double>(run.polls) -
             std::chrono::duration<double>(kPollPeriod).count();
    polls += run.polls;
    failures += run.failures;
  }
  const double mean = sum / lines;
  state.counters["seconds"] = std::chrono::duration<double>(kRunFor).count();
  state.counters["slack_ns"] = runs.front().slack;
  state.counters["bound/s"] = bound;
  state.counters["min/s"] = min;
  state.counters["mean/s"] = mean;
  state.counters["min_ratio"] = min / bound;
  state.counters["mean_ratio"] = mean / bound;
  state.counters["extra_us/poll"] = extra / lines * 1e6;
  state.counters["cpu_us/poll"] = cpu / static_cast<double>(polls) * 1e6;
  state.counters["allocs/poll"] = static_cast<double>(allocations) / static_cast<double>(polls);
  if (failures != 0) state.SkipWithError("a poll failed");
}
BENCHMARK(BM_WireLimit)
    ->ArgNames({"lines", "slack_1ns", "spin_wire", "staggered"})
    ->Args({1, 0, 0, 0})
    ->Args({1, 1, 0, 0})
    ->Args({1, 1, 1, 0})
    ->Args({32, 0, 0, 0})
    ->Args({32, 1, 0, 0})
    ->Args({32, 1, 1, 0})
    ->Args({32, 1, 0, 1})
    ->Args({32, 1, 1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
