/*
 * Reads trace files, merges their exchanges by time and gathers them into one row per device and
 * address, from which a page and, on request, an SVG picture are written. The option callback
 * checks the times and hands the settings to RunReport, which opens the files, lets
 * ReportBook::Read feed Add, and then draws from the filled book. Add classifies each exchange
 * once and updates the row's counts, silences, states and bins. Lists of marks, faults, gaps and
 * states stop at fixed limits, while the counts go on, so long traces still add up.
 */
#include "cli/commands/report.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "cli/output/trace.h"
#include "commands/state.h"
#include "link/line_facts.h"
#include "ports/channel_book.h"
#include "sim/bus.h"

namespace dravink::cli {

// Indexed by the number of the Outcome, as in MarkText, so the entries must stand in the order of
// that enum.
const std::array<OutcomeFacts, kOutcomes> kOutcomeFacts = {{
    {"good", "good", "#3c9a3c"},
    {"no-reply", "no reply", "#d22f2f"},
    {"rejected", "rejected", "#e68a00"},
    {"other-address", "reply from another address", "#8e44c8"},
    {"late", "late bytes", "#2f7fd2"},
}};

// The order of the tests decides: an exchange with a reply from another address counts as that
// even when it also has late bytes or no reply of its own. A rejection is known by the start of
// its words, so that wording must stay in step with this test.
Outcome OutcomeOf(const sim::RecordedExchange& e) {
  if (e.otherAddress) return Outcome::kOtherAddress;
  if (e.afterTimeout) return Outcome::kLate;
  if (!e.reply) return Outcome::kNoReply;
  if (e.replyWords.starts_with("rejected")) return Outcome::kRejected;
  return Outcome::kGood;
}

namespace {

// "2026-12-19T06:24:17Z" or with decimals, for --from and --to.
std::optional<int64_t> TimeOption(const std::string& text) {
  const auto at = sim::TraceTime(text);
  if (!at) return std::nullopt;
  return at->count();
}

// Address digits of a request frame (STX first); -1 when they are not digits.
int32_t AddressOf(const std::string& frame) {
  // Field positions count from after the STX, hence the 1 added to each index. The size is checked
  // first, so the loop stays inside the frame; digits '1' and '2' give 12.
  const link::Field f = link::request::kAddress;
  if (frame.size() < 1u + f.End()) return -1;
  int32_t addr = 0;
  for (uint8_t i = 0; i < f.width; ++i) {
    const char c = frame[1 + f.position + i];
    if (c < '0' || c > '9') return -1;
    addr = addr * 10 + (c - '0');
  }
  return addr;
}

// The remainder is padded to three digits: 12005 gives "12.005 ms", not "12.5 ms".
std::string Millis(int64_t us) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%03lld ms", static_cast<long long>(us / 1000),
                static_cast<long long>(us % 1000));
  return text;
}

// What a mark's hover says.
std::string MarkText(const sim::RecordedExchange& e, Outcome outcome) {
  std::string text = "-> " + Hex(e.request) + "   " + e.requestWords;
  if (e.otherAddress) text += "\n<- " + Hex(*e.otherAddress) + "   (set aside)";
  // Words without reply bytes still get their line, so a missing reply can be explained in the
  // hover.
  if (e.reply || !e.replyWords.empty())
    text += "\n<- " + (e.reply ? Hex(*e.reply) + "   " : std::string()) + e.replyWords;
  if (e.reply) text += "\nlatency " + Millis(e.latency.count());
  return std::string(kOutcomeFacts[static_cast<int>(outcome)].words) + "\n" + text;
}

}  // namespace

Choose AddReportOptions(CLI::App& report, bool) {
  // Shared, because parsing fills these after this function has returned; the callbacks hold
  // copies that keep them alive until the report runs.
  auto settings = std::make_shared<ReportSettings>();
  report.add_option("FILE", settings->files, "trace files, merged in time order")->required();
  report.add_option("-o,--output", settings->output, "the page (report.html)");
  report.add_option("--svg", settings->svg, "also the summary picture alone, as SVG");
  auto from = std::make_shared<std::string>(), to = std::make_shared<std::string>();
  auto* fromOption =
      report.add_option("--from", *from, "first time drawn, UTC: 2026-12-19T06:24:16.000Z");
  auto* toOption = report.add_option("--to", *to, "last time drawn, UTC");
  report.add_option("--addr", settings->addrs, "only these addresses: A,B,...")
      ->delimiter(',')
      ->check(CLI::Range(0, 99));
  report
      .add_option("--timeout", settings->timeout,
                  "ms the host waits beyond a reply's wire time, drawn on the latency (" +
                      std::to_string(ports::kReplyTimeout) + ")")
      ->check(CLI::Range(1, 60000));
  return [settings, from, to, fromOption, toOption](Chosen& chosen) {
    for (auto [option, text, value] :
         {std::tuple{fromOption, from, &settings->from}, std::tuple{toOption, to, &settings->to}}) {
      // An option not given leaves its bound empty, which Add takes as no limit on that side.
      if (!option->count()) continue;
      *value = TimeOption(*text);
      if (!*value)
        throw CLI::ValidationError(option->get_name(),
                                   "\"" + *text + "\" is no UTC time like 2026-12-19T06:24:16Z");
    }
    if (settings->from && settings->to && *settings->from > *settings->to)
      throw CLI::ValidationError("--from", "is after --to");
    chosen.alone = [settings](const Settings&) { return RunReport(*settings, std::cerr); };
  };
}

ReportBook::ReportBook(const ReportSettings& settings) : settings_(settings) {
  // A timeout not above 0 means none was chosen, and the default is taken.
  const int32_t ms = settings.timeout > 0 ? settings.timeout : ports::kReplyTimeout;
  // A state query and its reply on the wire, and the wait.
  const auto wire = sim::WireTime(link::PayloadLength('S') + 2u + link::ReplyLength('S'));
  timeoutUs_ =
      int64_t{ms} * 1000 + std::chrono::duration_cast<std::chrono::microseconds>(wire).count();
}

// Holds one pending exchange per file and repeatedly adds the earliest, so each file should itself
// be in time order. On a read error it returns false with the file's name in error; what was added
// before stays in the book.
bool ReportBook::Read(const std::vector<std::pair<std::string, std::istream*>>& files,
                      std::string& error) {
  struct Source {
    std::istream* in;
    sim::RecordingReader reader;
    std::optional<sim::RecordedExchange> next;
    bool done = false;
  };
  std::vector<Source> sources;
  for (const auto& [name, in] : files) sources.push_back({in, {}, std::nullopt});
  std::string line;
  // The next exchange of a file, and its head lines on the way.
  const auto advance = [&](Source& s, const std::string& name) {
    // One exchange may take several lines, so lines are read until one is complete. At the end of
    // the file Finish may still yield a last one, and done keeps it from being called again.
    while (!s.next && !s.done) {
      if (std::getline(*s.in, line)) {
        s.next = s.reader.Line(line);
        if (!s.reader.Head().empty() && heads_.size() < 64)
          heads_.push_back(name + ": " + s.reader.Head());
      } else {
        s.done = true;
        s.next = s.reader.Finish();
      }
    }
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    advance(sources[i], files[i].first);
    // A read error ends getline just as the end of the file does; bad() tells the two apart.
    if (sources[i].in->bad()) {
      error = "cannot read " + files[i].first;
      return false;
    }
  }
  while (true) {
    std::size_t best = sources.size();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (!sources[i].next) continue;
      // An exchange without a time sorts as 0, ahead of later times; on equal times the file named
      // first wins.
      const auto at = [](const Source& s) { return s.next->at ? s.next->at->count() : 0; };
      if (best == sources.size() || at(sources[i]) < at(sources[best])) best = i;
    }
    if (best == sources.size()) break;
    Add(*sources[best].next);
    // Emptied before advancing, since advance does nothing while an exchange is pending.
    sources[best].next.reset();
    advance(sources[best], files[best].first);
    if (sources[best].in->bad()) {
      error = "cannot read " + files[best].first;
      return false;
    }
  }
  return true;
}

void ReportBook::Add(const sim::RecordedExchange& e) {
  // Lines without a time (--trace on a screen) keep their order, a µs apart.
  const int64_t at = e.at ? e.at->count() : untimed_++;
  // Both bounds are inclusive.
  if ((settings_.from && at < *settings_.from) || (settings_.to && at > *settings_.to)) return;
  const int32_t addr = AddressOf(e.request);
  if (!settings_.addrs.empty() &&
      std::find(settings_.addrs.begin(), settings_.addrs.end(), addr) == settings_.addrs.end())
    return;
  // The new row's index is the size before it is appended. Marks and faults keep this index, which
  // stays valid when rows_ grows and its elements move.
  const auto [it, added] =
      index_.try_emplace({e.device, addr}, static_cast<uint32_t>(rows_.size()));
  if (added) {
    rows_.emplace_back();
    rows_.back().device = e.device;
    rows_.back().addr = addr;
    // The extra last step collects every latency of kLatencySteps steps or more.
    rows_.back().latencies.assign(kLatencySteps + 1, 0);
  }
  ReportRow& row = rows_[it->second];
  const Outcome outcome = OutcomeOf(e);
  // -1 stands for no reply.
  const int64_t latency = e.reply ? e.latency.count() : -1;
  if (first_ < 0) first_ = at;
  last_ = std::max(last_, at);
  ++exchanges_;
  ++row.exchanges;
  ++row.counts[static_cast<int>(outcome)];
  if (latency >= 0 && outcome != Outcome::kLate) {
    ++row.latencies[static_cast<std::size_t>(
        std::min<int64_t>(latency / kLatencyStep, kLatencySteps))];
    row.latencyMax = std::max(row.latencyMax, latency);
  }
  // Silence runs from the start of the row's previous exchange to this one: 1000000 then 4000000
  // gives 3000000 µs. gapCount also counts the gaps beyond those listed.
  if (row.last >= 0) {
    const Silence s{row.last, at - row.last};
    if (s.length > row.longest.length) row.longest = s;
    if (s.length >= kGap) {
      ++row.gapCount;
      if (row.gaps.size() < kGapLimit) row.gaps.push_back(s);
    }
  }
  row.last = at;

  // The state as the driver maps a good S reply.
  if (outcome == Outcome::kGood && e.request.size() > link::framed::kLetter &&
      e.request[link::framed::kLetter] == 'S' && e.reply &&
      e.reply->size() == link::ReplyLength('S')) {
    const std::string& r = *e.reply;
    // The nozzle is sent as a digit, so '3' becomes 3. The length check above keeps both positions
    // inside the reply.
    const int code =
        commands::CodeOfStatus(static_cast<uint8_t>(r[link::reply::kStatus.position]),
                               static_cast<uint8_t>(r[link::reply::kNozzle.position] - '0'));
    if (code >= 0) {
      const uint8_t state = link::StateClass(static_cast<uint8_t>(code));
      // Stored only on a change: ten polls in the same state leave one entry, at the time of the
      // first.
      if ((row.states.empty() || row.states.back().state != state) &&
          row.states.size() < kStateLimit)
        row.states.push_back({at, state});
    }
  }

  // A late exchange is counted in its bin, but its latency is withheld, as from the histogram
  // above.
  AddToBins(row, at, outcome, outcome == Outcome::kLate ? -1 : latency);
  if (outcome != Outcome::kGood) {
    ++faultCount_;
    if (faults_.size() < kFaultLimit)
      faults_.push_back({at, latency, outcome, it->second, MarkText(e, outcome)});
  }
  if (!binned_) {
    if (marks_.size() < kMarkLimit) {
      marks_.push_back({at, latency, outcome, it->second, MarkText(e, outcome)});
    } else {
      // One mark too many and all are dropped for the bins, which were filled from the first
      // exchange on. The swap gives the memory back, which clear() need not do.
      binned_ = true;
      std::vector<Mark>().swap(marks_);
    }
  }
}

void ReportBook::AddToBins(ReportRow& row, int64_t at, Outcome outcome, int64_t latency) {
  // A file out of time order puts an earlier exchange in the first bin.
  const int64_t offset = std::max<int64_t>(at - first_, 0);
  std::size_t index = static_cast<std::size_t>(offset / binWidth_);
  while (index >= kBinLimit) {
    // Twice as wide: every row's bins, pair by pair.
    for (ReportRow& r : rows_) {
      // Rounded up, so five bins become three, the last one alone. Old bin i goes to i / 2, which
      // is where the same offset falls at twice the width.
      std::vector<Bin> merged((r.bins.size() + 1) / 2);
      for (std::size_t i = 0; i < r.bins.size(); ++i) {
        for (int k = 0; k < kOutcomes; ++k) merged[i / 2].counts[k] += r.bins[i].counts[k];
        merged[i / 2].latencyMax = std::max(merged[i / 2].latencyMax, r.bins[i].latencyMax);
      }
      r.bins = std::move(merged);
    }
    // The width is shared by all rows, so it may change only together with the bins of every one
    // of them.
    binWidth_ *= 2;
    index = static_cast<std::size_t>(offset / binWidth_);
  }
  if (row.bins.size() <= index) row.bins.resize(index + 1);
  Bin& b = row.bins[index];
  ++b.counts[static_cast<int>(outcome)];
  b.latencyMax = std::max(b.latencyMax, latency);
}

int RunReport(const ReportSettings& settings, std::ostream& err) {
  // Owns the streams; files holds plain pointers to them, which stay valid while this vector grows
  // because each stream has its own allocation.
  std::vector<std::unique_ptr<std::ifstream>> streams;
  std::vector<std::pair<std::string, std::istream*>> files;
  for (const std::string& name : settings.files) {
    streams.push_back(std::make_unique<std::ifstream>(name, std::ios::binary));
    if (!*streams.back()) {
      err << "report: cannot open " << name << "\n";
      return 1;
    }
    // Its name alone: the page is the same wherever the file was.
    files.emplace_back(std::filesystem::path(name).filename().string(), streams.back().get());
  }
  ReportBook book(settings);
  std::string error;
  if (!book.Read(files, error)) {
    err << "report: " << error << "\n";
    return 1;
  }
  const auto write = [&](const std::string& name, auto draw) {
    // Binary: the same bytes on every system.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    // A failed open skips the drawing and meets the same check as a failed write, so either gives
    // one message.
    if (out) draw(book, out);
    out.flush();
    if (!out) err << "report: cannot write " << name << "\n";
    return static_cast<bool>(out);
  };
  // The page comes first: if the picture then fails, the page is already written, yet the status
  // is 1. Faults found in the traces do not change the status.
  if (!write(settings.output, WritePage)) return 1;
  if (!settings.svg.empty() && !write(settings.svg, WriteSummarySvg)) return 1;
  err << "report: " << book.Exchanges() << " exchanges on " << book.Rows().size() << " row"
      << (book.Rows().size() == 1 ? "" : "s") << ", " << book.FaultCount() << " fault"
      << (book.FaultCount() == 1 ? "" : "s") << "; written to " << settings.output << "\n";
  return 0;
}

}  // namespace dravink::cli
