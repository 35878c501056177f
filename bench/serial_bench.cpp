// Ours against what a user would otherwise write: the state exchange with
// dravink-sim over a pseudo-terminal, made by the driver with the termios
// port manager and by a minimal pyserial host, in turns within one run.
// The driver's 10 ms pause after the exchange is recorded, not slept, so
// both sides time the exchange alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/exchange.h"
#include "ports/posix/serial_port_manager.h"
#include "pty_pair.h"
#include "sim_program.h"
#include "support.h"
#include "table/vm30_table.h"

namespace {

using namespace dravink;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kExchanges = 2000;  // per host and round
constexpr int kWarmUp = 20;       // exchanges before each timed run, as the pyserial host does

// One host's timed run: round trips and the process's CPU over them.
struct Run {
  long count = 0, bad = 0;
  double rttSum = 0, rttMedian = 0, user = 0, sys = 0;  // seconds
  long allocations = 0;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The driver on the device's pair of channels, as the command-line host sets it up.
class OurHost {
 public:
  explicit OurHost(const std::string& device) : driver_(0, &ports_, pause_, kVM30Operations) {
    ports_.Map(1, device);
    ports_.Map(2, device);
    driver_.Operations->InitLine(driver_, 1);
  }

  // GetState of address 01 (its pause recorded), or only the exchange inside it.
  bool Poll() {
    TrkState state;
    try {
      driver_.Operations->GetState(driver_, state, 1, 1, 0);
    } catch (const ESerialIO&) {
      return false;
    }
    return Good() && state.StateCode == 0xC0;
  }
  bool Exchange() {
    link::Buffer buffer;
    buffer[0] = '0', buffer[1] = '1', buffer[2] = 'S';
    return link::Exchange(ExchangeOn(driver_, 1), buffer, 3, 7) == 0 && Good();
  }
  uint64_t PausedMs() const { return pause_.total; }

  template <class Call>
  Run Time(Call call) {
    for (int i = 0; i < kWarmUp; ++i) std::invoke(call, *this);
    std::vector<double> times(kExchanges);
    Run run;
    run.count = kExchanges;
    rusage before{}, after{};
    const long allocationsBefore = bench::Allocations();
    ::getrusage(RUSAGE_SELF, &before);
    for (double& t : times) {
      const Clock::time_point start = Clock::now();
      const bool ok = std::invoke(call, *this);
      t = std::chrono::duration<double>(Clock::now() - start).count();
      run.bad += !ok;
    }
    ::getrusage(RUSAGE_SELF, &after);
    run.allocations = bench::Allocations() - allocationsBefore;
    run.user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
    run.sys = Seconds(after.ru_stime) - Seconds(before.ru_stime);
    for (double t : times) run.rttSum += t;
    std::nth_element(times.begin(), times.begin() + kExchanges / 2, times.end());
    run.rttMedian = times[kExchanges / 2];
    return run;
  }

 private:
  bool Good() const { return driver_.LinkStatus[1] == link::kStatusGood; }

  ports::SerialPortManager ports_;
  bench::RecordingPause pause_;
  TVM30 driver_;
};

Run Pyserial(const std::string& device) {
  const std::string command = std::string(DRAVINK_BENCH_PYTHON) + " " + DRAVINK_PYSERIAL_HOST +
                              " " + device + " " + std::to_string(kExchanges);
  FILE* out = ::popen(command.c_str(), "r");
  Run run;
  if (!out) return run;
  if (std::fscanf(out, "%ld %ld %lf %lf %lf %lf", &run.count, &run.bad, &run.rttSum, &run.rttMedian,
                  &run.user, &run.sys) != 6)
    run.count = 0;
  ::pclose(out);
  return run;
}

// Runs of one host summed; the median is the median of the rounds' medians.
struct Total {
  std::vector<Run> runs;
  bool Failed() const {
    return std::any_of(runs.begin(), runs.end(),
                       [](const Run& r) { return r.count == 0 || r.bad != 0; });
  }
  void Report(benchmark::State& state, const std::string& name) const {
    double rtt = 0, user = 0, sys = 0, allocations = 0, count = 0;
    std::vector<double> medians;
    for (const Run& r : runs) {
      rtt += r.rttSum, user += r.user, sys += r.sys, count += static_cast<double>(r.count);
      allocations += static_cast<double>(r.allocations);
      medians.push_back(r.rttMedian);
    }
    std::sort(medians.begin(), medians.end());
    state.counters[name + "_rtt_median_us"] = medians[medians.size() / 2] * 1e6;
    state.counters[name + "_rtt_mean_us"] = rtt / count * 1e6;
    state.counters[name + "_cpu_us"] = (user + sys) / count * 1e6;
    state.counters[name + "_user_us"] = user / count * 1e6;
    state.counters[name + "_sys_us"] = sys / count * 1e6;
    if (name != "py") state.counters[name + "_allocs"] = allocations / count;
  }
};

// The hosts' runs, taking turns; empty when dravink-sim did not answer.
struct Rounds {
  Total poll, exchange, py;
  bool pausesRecorded = true;  // 10 ms asked for after every GetState
};

Rounds RunRounds(const std::string& device) {
  Rounds r;
  {
    OurHost host(device);
    bool ready = false;  // dravink-sim answers
    for (int i = 0; i < 100 && !ready; ++i) ready = host.Poll();
    if (!ready) return r;
  }
  for (int round = 0; round < kRounds; ++round) {
    {
      OurHost host(device);
      r.poll.runs.push_back(host.Time(&OurHost::Poll));
      r.pausesRecorded &= host.PausedMs() == 10u * (kWarmUp + kExchanges);
    }
    r.exchange.runs.push_back(OurHost(device).Time(&OurHost::Exchange));
    r.py.runs.push_back(Pyserial(device));
  }
  return r;
}

void BM_SerialRoundTrip(benchmark::State& state) {
  Rounds r;
  try {
    bench::PtyPair pair;
    bench::SimProgram sim({"--device", pair.DispenserPath()});
    for (auto _ : state) r = RunRounds(pair.HostPath());
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  if (r.poll.runs.empty()) return state.SkipWithError("dravink-sim did not answer");
  if (r.poll.Failed() || r.exchange.Failed()) return state.SkipWithError("an exchange failed");
  if (!r.pausesRecorded) return state.SkipWithError("GetState did not ask for its 10 ms pause");
  if (r.py.Failed()) return state.SkipWithError("the pyserial host failed (python3-serial?)");
  r.poll.Report(state, "ours");
  r.exchange.Report(state, "exchange");
  r.py.Report(state, "py");
  state.counters["rounds"] = kRounds;
  state.counters["exchanges/round"] = kExchanges;
  state.counters["warm_up"] = kWarmUp;
  state.counters["rtt_ratio"] =
      state.counters["ours_rtt_median_us"] / state.counters["py_rtt_median_us"];
  state.counters["cpu_ratio"] = state.counters["ours_cpu_us"] / state.counters["py_cpu_us"];
}
BENCHMARK(BM_SerialRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
