#include "cli/commands/watch.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <iostream>
#include <map>
#include <thread>

#include "cli/commands/outcome.h"
#include "cli/output/watch_table.h"
#include "cli/session/polling.h"
#include "cli/system/system.h"
#include "platform/line_lock.h"

namespace dravink::cli {

namespace {

using Clock = std::chrono::steady_clock;

Record WatchRecord(const Sample& x, bool many) {
  Record r = Timed("watch", x.time);
  // One dispenser needs no line and address in the text.
  r.Add("line", int64_t{x.line}, many).Add("addr", int64_t{x.addr}, many);
  AddState(r, x.state, x.stateLink);
  if (x.fuelling) r.Add("volume", Reading(x.link, x.volume)).Add("money", Reading(x.link, x.money));
  if (!x.error.empty()) r.Add("error", x.error);
  if (!x.message.empty()) r.Add("message", x.message);
  return x.lost ? r : r.Link(x.link);
}

// Polls per second over the last two seconds or so, from the counts the
// pollers keep.
class Rates {
 public:
  void Take(const LinePollers& pollers) {
    const auto now = Clock::now();
    for (const int32_t line : pollers.Lines()) {
      auto& marks = marks_[line];
      marks.push_back({now, pollers.Polls(line)});
      while (marks.size() > 2 && now - marks[1].first >= std::chrono::seconds(2)) marks.pop_front();
    }
  }
  // Negative while too little time has passed to tell.
  double Of(int32_t line) const {
    const auto it = marks_.find(line);
    if (it == marks_.end() || it->second.size() < 2) return -1;
    const auto& [t0, n0] = it->second.front();
    const auto& [t1, n1] = it->second.back();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    return seconds < 0.5 ? -1 : static_cast<double>(n1 - n0) / seconds;
  }

 private:
  std::map<int32_t, std::deque<std::pair<Clock::time_point, uint64_t>>> marks_;
};

}  // namespace

int RunWatch(Session& s, int32_t interval, int32_t count) {
  Interrupts interrupts;  // Ctrl-C ends the watch, not the program
  const auto& c = s.Config();
  const bool many = c.Dispensers() > 1;
  // Only the program's own standard output is a terminal.
  std::unique_ptr<Screen> screen = !c.json && &s.Out() == &std::cout ? OpenScreen() : nullptr;
  const bool table = screen != nullptr;

  platform::Mutex lock;  // for what the pollers share
  int status = kExitOk;
  std::map<std::pair<int32_t, int32_t>, Sample> latest;  // by line and address
  // Beside each: its polls per second and its replies missing and rejected.
  std::map<std::pair<int32_t, int32_t>, std::pair<Tally, PollRate>> health;
  if (table)
    for (const int32_t line : c.Lines())
      for (const int32_t addr : c.Addrs(line)) latest[{line, addr}] = Sample{line, addr};

  std::map<int32_t, std::string> lost;  // line → why, the last time its device was lost
  int64_t polls = 0;
  std::map<int32_t, int64_t> linePolls;  // line → its polls
  const auto sink = [&](const Sample& x) {
    platform::MutexGuard held(lock);
    ++polls;
    ++linePolls[x.line];
    status = Worst(status, x.error.empty() ? ExitFor(x.link) : kExitFailed);
    if (!x.error.empty()) lost[x.line] = x.cause;
    if (table) {
      latest[{x.line, x.addr}] = x;
      auto& [tally, rate] = health[{x.line, x.addr}];
      rate.Add(std::chrono::system_clock::now());
      // A lost device is no reply of the dispenser's: its row says so.
      if (x.error.empty()) {
        tally.Count(x.stateLink);
        if (x.fuelling) tally.Count(x.link);  // the running counters' exchanges
      }
      return;
    }
    Print(WatchRecord(x, many), c.json, s.Out());
    s.Out().flush();
  };

  {
    LinePollers pollers(s, interval, count, sink);
    Rates rates;
    const auto draw = [&] {
      rates.Take(pollers);
      WatchView view;
      view.size = screen->Size();
      for (const int32_t line : pollers.Lines()) view.rates.push_back({line, rates.Of(line)});
      {
        platform::MutexGuard held(lock);
        const auto now = std::chrono::system_clock::now();
        for (const auto& [key, sample] : latest) {
          view.samples.push_back(sample);
          const auto it = health.find(key);
          view.tallies.push_back(it == health.end() ? Tally{} : it->second.first);
          if (it != health.end()) view.tallies.back().rate = it->second.second.At(now);
        }
      }
      screen->Draw(WatchTable(view));
    };
    while (!pollers.Done() && !Interrupted()) {
      if (table) draw();
      for (int i = 0; i < 10 && !pollers.Done() && !Interrupted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pollers.Stop();
    if (table) draw();
  }
  screen.reset();  // the terminal back before anything else is said
  for (const auto& [line, why] : lost)
    s.Err() << "watch: the device of line " << line << " was lost during the watch (" << why
            << ")\n";
  if (!Interrupted()) return status;
  // Rounds as --count counts them: polls of each dispenser, those every line
  // finished; polls: of all dispensers together.
  int64_t rounds = -1;
  for (const int32_t line : c.Lines()) {
    const auto done = linePolls[line] / static_cast<int64_t>(c.Addrs(line).size());
    rounds = rounds < 0 ? done : std::min(rounds, done);
  }
  Record summary = Timed("watch");
  Print(summary.Add("rounds", std::max<int64_t>(rounds, 0))
            .Add("polls", polls)
            .Add("interrupted", true),
        c.json, s.Out());
  return kExitInterrupted;
}

}  // namespace dravink::cli
