#include "cli/commands/scan.h"

#include <chrono>
#include <iostream>
#include <map>
#include <set>

#include "cli/commands/outcome.h"
#include "cli/session/polling.h"
#include "cli/system/system.h"
#include "link/frame.h"
#include "link/line_facts.h"
#include "platform/line_lock.h"
#include "ports/channel_book.h"

namespace dravink::cli {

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
  ports::ReplyWaits* const waits = s.Waits();
  const auto timeout = waits ? waits->ReplyTimeout() : std::chrono::milliseconds(0);
  if (waits && !c.timeout) waits->SetReplyTimeout(std::chrono::milliseconds(kScanTimeout));

  platform::Mutex lock;  // for the counts, the bar and the lists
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
        platform::MutexGuard held(lock);
        ++scanned;
        if (link == link::kStatusGood) {  // silent or garbled: not a dispenser that answers
          ++answering;
          found[line].insert(addr);
          if (bar) ClearProgress(s.Err());
          Record r = Timed("scan");
          r.Add("line", int64_t{line}, lines.size() > 1)
              .Add("addr", int64_t{addr})
              .Add("code", Code{code})
              .Add("nozzle", Count{link::StateNozzle(code)}, false)
              .Link(link);
          Print(r, c.json, s.Out());
          s.Out().flush();
        }
        if (bar) ShowProgress(s.Err(), scanned, all);
      }
    });
    // The last address's reply may be on its way still.
    if (waits && why.empty())
      AddressesIn(waits->TakeLate(rx, std::chrono::milliseconds(ports::kReplyTimeout)), lateHere);
    platform::MutexGuard held(lock);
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
