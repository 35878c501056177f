#include "cli/forecourt.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "cli/channel_book.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/system.h"
#include "cli/trace.h"
#include "cli/watch_table.h"
#include "platform/cp1251.h"

namespace dravink::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps ms in short steps; false when told to stop or Ctrl-C came meanwhile.
bool Pause(int32_t ms, const std::atomic<bool>& stop) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!stop && !Interrupted() && Clock::now() < end)
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(20), end - Clock::now()));
  return !stop && !Interrupted();
}

// A record of scan or watch, which stands alone: it carries its time.
Record Timed(const char* command, std::string time = Timestamp()) {
  Record r{command};
  r.Add("time", std::move(time));
  return r;
}

// The driver's errors on line as the messages the commands print.
template <class Body>
std::string Guarded(Session& s, int32_t line, Body body) {
  try {
    body();
  } catch (const ESerialIO& e) {
    return s.Explain(e, line);
  } catch (const HostError& e) {
    return e.what();
  }
  return {};
}

}  // namespace

Sample PollDispenser(Session& s, int32_t line, int32_t addr) {
  Sample x;
  x.line = line;
  x.addr = addr;
  s.Ops().GetState(s.Driver(), x.state, line, addr, 0);
  x.stateLink = x.link = s.Link(line);
  // The code as GetState tells it to this address: in split mode a fuelling
  // on its nozzle is class 0xD0 with nozzle 1.
  const uint16_t code = x.state.StateCode;
  x.fuelling = x.stateLink == 1 && code >= 0xD1 && code <= 0xD5;
  if (x.fuelling) {
    SelectFuelling(s, line, addr, x.state);
    x.volume = s.Ops().ReadCurrent(s.Driver(), line, addr, x.money);
    x.link = s.Link(line);
  }
  return x;
}

struct LinePollers::Line {
  int32_t number;
  std::atomic<uint64_t> polls{0};
  std::atomic<bool> done{false};
};

LinePollers::LinePollers(Session& session, int32_t interval, int32_t rounds, Sink sink)
    : session_(session),
      interval_(interval),
      rounds_(rounds),
      sink_(std::move(sink)),
      lines_(session.Config().Lines()) {
  for (const int32_t number : lines_) {
    states_.push_back(std::make_unique<Line>());
    states_.back()->number = number;
  }
  try {
    for (auto& line : states_)
      threads_.push_back(std::make_unique<Thread>([this, &line = *line] { Run(line); }));
  } catch (...) {
    stop_ = true;  // the threads already started end, and are joined
    throw;
  }
}

LinePollers::~LinePollers() {
  stop_ = true;
  threads_.clear();
}

void LinePollers::Run(Line& line) {
  FineTimerSlack();
  const std::vector<int32_t> addrs = session_.Config().Addrs(line.number);
  for (int32_t round = 0; rounds_ == 0 || round < rounds_; ++round) {
    if (round > 0 && !Pause(interval_, stop_)) break;
    for (const int32_t addr : addrs) {
      if (stop_ || Interrupted()) break;
      Sample sample;
      const std::string error = Guarded(
          session_, line.number, [&] { sample = PollDispenser(session_, line.number, addr); });
      if (!error.empty()) {  // the device is lost: the port manager opens it again next time
        sample = Sample{};
        sample.line = line.number;
        sample.addr = addr;
        sample.link = sample.stateLink = link::kStatusError;
        sample.error = error;
        sample.cause = session_.Cause(line.number);
      }
      sample.time = Timestamp();
      ++line.polls;
      sink_(sample);
    }
  }
  line.done = true;
}

bool LinePollers::Done() const {
  for (const auto& line : states_)
    if (!line->done) return false;
  return true;
}

uint64_t LinePollers::Polls(int32_t number) const {
  for (const auto& line : states_)
    if (line->number == number) return line->polls;
  return 0;
}

namespace {

Record WatchRecord(const Sample& x, bool many) {
  Record r = Timed("watch", x.time);
  // One dispenser needs no line and address in the text.
  r.Add("line", int64_t{x.line}, many).Add("addr", int64_t{x.addr}, many);
  AddState(r, x.state, x.stateLink);
  if (x.fuelling) r.Add("volume", Reading(x.link, x.volume)).Add("money", Reading(x.link, x.money));
  if (!x.error.empty()) r.Add("error", x.error);
  return r.Link(x.link);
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

  platform::LineLock lock;  // for what the pollers share
  int status = kExitOk;
  std::map<std::pair<int32_t, int32_t>, Sample> latest;  // by line and address
  if (table)
    for (const int32_t line : c.Lines())
      for (const int32_t addr : c.Addrs(line)) latest[{line, addr}] = Sample{line, addr};

  std::map<int32_t, std::string> lost;  // line → why, the last time its device was lost
  int64_t polls = 0;
  const auto sink = [&](const Sample& x) {
    platform::LineLockGuard held(lock);
    ++polls;
    status = Worst(status, x.error.empty() ? ExitFor(x.link) : kExitFailed);
    if (!x.error.empty()) lost[x.line] = x.cause;
    if (table) {
      latest[{x.line, x.addr}] = x;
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
        platform::LineLockGuard held(lock);
        for (const auto& [key, sample] : latest) view.samples.push_back(sample);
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
  Record summary = Timed("watch");
  Print(summary.Add("polls", polls).Add("interrupted", true), c.json, s.Out());
  return kExitInterrupted;
}

namespace {

// A bar on stderr, only on a terminal: stdout stays the list alone.
void ShowProgress(std::ostream& err, int64_t done, int64_t all) {
  constexpr int kWidth = 30;
  const int filled = all ? static_cast<int>(done * kWidth / all) : kWidth;
  err << "\rscan [" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] " << done
      << "/" << all << std::flush;
}

void ClearProgress(std::ostream& err) {
  err << "\r" << std::string(60, ' ') << "\r";
}

// The addresses of the replies in bytes: a reply carries its request's
// address in the two digits after STX.
void AddressesIn(const std::vector<uint8_t>& bytes, std::set<int32_t>& addrs) {
  const auto digit = [](uint8_t b) { return b >= '0' && b <= '9'; };
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i)
    if (bytes[i] == link::kStx && digit(bytes[i + 1]) && digit(bytes[i + 2]))
      addrs.insert((bytes[i + 1] - '0') * 10 + (bytes[i + 2] - '0'));
}

// "17,23" on one line; "1:17,3:5" (line:address) over several.
std::string LateText(const std::map<int32_t, std::set<int32_t>>& late, bool many) {
  std::string text;
  for (const auto& [line, addrs] : late)
    for (const int32_t addr : addrs) {
      if (!text.empty()) text += ',';
      if (many) text.append(std::to_string(line)).append(":");
      text.append(std::to_string(addr));
    }
  return text;
}

}  // namespace

// PollStatus asks the address on every call, in either mode; GetState in
// split mode may answer from the stored code without asking it.
int RunScan(Session& s, int32_t from, int32_t to) {
  Interrupts interrupts;  // Ctrl-C ends the scan with what it found so far
  const auto& c = s.Config();
  const std::vector<int32_t> lines = c.Lines();
  const bool bar = &s.Err() == &std::cerr && StderrIsTerminal();
  const int64_t all = int64_t{to - from + 1} * static_cast<int64_t>(lines.size());
  // Over serial devices a silent address costs its wire time and the scan's
  // wait; a reply that comes later is named, not taken for the next address's.
  ReplyWaits* const waits = s.Waits();
  const auto timeout = waits ? waits->ReplyTimeout() : std::chrono::milliseconds(0);
  if (waits && !c.timeout) waits->SetReplyTimeout(std::chrono::milliseconds(kScanTimeout));

  platform::LineLock lock;  // for the counts, the bar and the lists
  int64_t scanned = 0, answering = 0, lost = 0;
  std::map<int32_t, std::set<int32_t>> found, late;  // by line
  const auto scanLine = [&](int32_t line) {
    FineTimerSlack();
    const int32_t rx = line + 1;  // the line's receive channel
    std::set<int32_t> lateHere;
    const std::string why = Guarded(s, line, [&] {
      for (int32_t addr = from; addr <= to && !Interrupted(); ++addr) {
        const auto code = static_cast<uint8_t>(s.Ops().PollStatus(s.Driver(), line, addr));
        const uint8_t link = s.Link(line);
        if (waits) AddressesIn(waits->TakeLate(rx, std::chrono::milliseconds(0)), lateHere);
        platform::LineLockGuard held(lock);
        ++scanned;
        if (link == 1) {  // silent or garbled: not a dispenser that answers
          ++answering;
          found[line].insert(addr);
          if (bar) ClearProgress(s.Err());
          Record r = Timed("scan");
          r.Add("line", int64_t{line}, lines.size() > 1)
              .Add("addr", int64_t{addr})
              .Add("code", Code{code})
              .Add("nozzle", Count{code & 7}, false)
              .Link(link);
          Print(r, c.json, s.Out());
          s.Out().flush();
        }
        if (bar) ShowProgress(s.Err(), scanned, all);
      }
    });
    // The last address's reply may be on its way still.
    if (waits && why.empty())
      AddressesIn(waits->TakeLate(rx, std::chrono::milliseconds(kReplyTimeout)), lateHere);
    platform::LineLockGuard held(lock);
    for (const int32_t addr : lateHere)
      if (!found[line].count(addr)) late[line].insert(addr);
    if (why.empty()) return;
    // That line stops; the others finish.
    ++lost;
    if (bar) ClearProgress(s.Err());
    Record r = Timed("scan");
    r.Add("line", int64_t{line});
    if (c.json) Print(r.Add("error", why).Add("status", int64_t{kExitFailed}), true, s.Out());
    s.Err() << "error: line " << line << ": " << why << "\n";
  };
  if (bar) ShowProgress(s.Err(), 0, all);
  {
    std::vector<std::unique_ptr<Thread>> threads;
    for (const int32_t line : lines)
      threads.push_back(std::make_unique<Thread>([&scanLine, line] { scanLine(line); }));
  }
  if (waits) waits->SetReplyTimeout(timeout);
  if (bar) {
    ClearProgress(s.Err());
    s.Err() << std::flush;
  }
  Record summary = Timed("scan");
  if (lines.size() == 1) summary.Add("line", int64_t{lines.front()});
  summary.Add("lines", int64_t(lines.size()), lines.size() > 1)
      .Add("scanned", scanned)
      .Add("answering", answering);
  const std::string lateText = LateText(late, lines.size() > 1);
  if (!lateText.empty()) summary.Add("late", lateText);
  if (lost > 0) summary.Add("failed", lost);  // lines
  if (Interrupted()) summary.Add("interrupted", true);
  Print(summary, c.json, s.Out());
  if (!lateText.empty())
    s.Err() << "scan: replies came after the deadline from " << lateText
            << "; scan again with a longer --timeout\n";
  if (Interrupted()) return kExitInterrupted;
  return Worst(answering > 0 ? kExitOk : kExitLink, lost > 0 ? kExitFailed : kExitOk);
}

}  // namespace dravink::cli
