// What `dravink watch` polls on a forecourt: lines 1 and 3 of one dravink-sim
// (addresses 3 and 7 on the first, 1 on the second) on its own
// pseudo-terminals, at the wire's speed, each line on its own thread
// (cli::LinePollers, as `watch --interval 0` runs them). Once alone, once
// beside a third line, 5, whose device nobody answers: every poll of it
// waits out the reply time-out. Rounds alternate, so that a change of the
// machine's load falls on both.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/session/polling.h"
#include "pty_pair.h"
#include "sim_program.h"

namespace {

using namespace dravink;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr auto kWatched = std::chrono::seconds(4);  // per round and arrangement

// A line's polls over the time from its first to its last: no window's edge
// cuts a poll in two.
struct LineRate {
  uint64_t polls = 0;
  Clock::time_point first, last;
  double PerSecond() const {
    const double seconds = std::chrono::duration<double>(last - first).count();
    return polls > 1 && seconds > 0 ? static_cast<double>(polls - 1) / seconds : 0;
  }
};

struct Watched {
  std::array<LineRate, 6> lines;  // by line number: 1, 3 and 5
  bool good = true;               // every poll of lines 1 and 3 answered
};

Watched Watch(const std::string& first, const std::string& second, const std::string* silent) {
  cli::Settings settings;
  settings.devices = {{1, first}, {3, second}};
  settings.lines = {1, 3};
  settings.lineAddrs = {{1, {3, 7}}, {3, {1}}};
  if (silent) {
    settings.devices[5] = *silent;
    settings.lines.push_back(5);
    settings.lineAddrs[5] = {1};
  }
  std::ostringstream out, err;
  cli::Session session(settings, out, err);
  Watched w;
  {
    // Each element is written by its line's thread alone, and read once they have ended.
    cli::LinePollers pollers(session, 0, 0, [&w](const cli::Sample& x) {
      LineRate& line = w.lines[static_cast<std::size_t>(x.line)];
      line.last = Clock::now();
      if (line.polls++ == 0) line.first = line.last;
      if (x.line != 5 && x.link != 1) w.good = false;
    });
    std::this_thread::sleep_for(kWatched);
  }
  return w;
}

void BM_SilentLineBesideBusyOnes(benchmark::State& state) {
  double polls[2][6] = {}, seconds[2][6] = {};
  bool good = true;
  try {
    bench::SimProgram sim({"--line", "pty=3,7", "--line", "pty=1", "--wire-time"});
    const std::string first = sim.ReadLine(), second = sim.ReadLine();
    if (first.rfind("/dev/", 0) != 0 || second.rfind("/dev/", 0) != 0)
      return state.SkipWithError("dravink-sim printed no pseudo-terminals");
    bench::SilentPty silent;
    for (auto _ : state) {
      for (int round = 0; round < kRounds; ++round) {
        for (const bool withSilent : {false, true}) {
          const Watched w = Watch(first, second, withSilent ? &silent.Path() : nullptr);
          good &= w.good;
          for (const int line : {1, 3, 5}) {
            const LineRate& r = w.lines[line];
            if (r.polls < 2) continue;
            polls[withSilent][line] += static_cast<double>(r.polls - 1);
            seconds[withSilent][line] += std::chrono::duration<double>(r.last - r.first).count();
          }
        }
      }
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  if (!good) return state.SkipWithError("a poll of line 1 or 3 got no good reply");
  const auto rate = [&](bool withSilent, int line) {
    return seconds[withSilent][line] > 0 ? polls[withSilent][line] / seconds[withSilent][line] : 0;
  };
  double worst = 1;
  for (const int line : {1, 3}) {
    const std::string name = "line" + std::to_string(line);
    state.counters[name + "_alone/s"] = rate(false, line);
    state.counters[name + "_beside_silent/s"] = rate(true, line);
    if (rate(false, line) <= 0) return state.SkipWithError("a line made no polls");
    worst = std::min(worst, rate(true, line) / rate(false, line));
  }
  state.counters["line5_silent/s"] = rate(true, 5);
  state.counters["worst_ratio"] = worst;
  state.counters["rounds"] = kRounds;
  state.counters["seconds"] = std::chrono::duration<double>(kWatched).count();
}
BENCHMARK(BM_SilentLineBesideBusyOnes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
