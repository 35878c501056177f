#include "cli/commands/monitor_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "cli/commands/monitor.h"
#include "cli/commands/outcome.h"
#include "cli/errors.h"
#include "cli/output/trace.h"
#include "cli/session/session.h"
#include "cli/system/system.h"
#include "ports/tap.h"

namespace dravink::cli {

namespace {

using std::chrono::milliseconds;

// A null tap means the device is gone, and retry is the earliest moment to open it again. That
// moment is on the steady clock, so setting the system's time neither hastens nor delays it.
struct TapState {
  std::string name;
  Heard heard;
  std::unique_ptr<Tap> tap;
  std::chrono::steady_clock::time_point retry{};
};

}  // namespace

Choose AddMonitorOptions(CLI::App& monitor, bool) {
  auto settings = std::make_shared<MonitorSettings>();
  monitor
      .add_option("--tap", settings->taps,
                  "DEV: one tap carrying both directions; or tx=DEV and rx=DEV, one each")
      ->required()
      ->allow_extra_args(false);
  monitor.add_option("--count", settings->count, "records, then it ends (default: until Ctrl-C)")
      ->check(CLI::Range(int64_t{1}, int64_t{1'000'000'000}));
  monitor
      .add_option("--timeout", settings->timeout,
                  "ms a reply is waited for beyond its time on the wire (250, as the tools)")
      ->check(CLI::Range(1, 60000));
  return [settings](Chosen& chosen) {
    const auto& t = settings->taps;
    const bool one = t.size() == 1 && t[0].rfind("tx=", 0) != 0 && t[0].rfind("rx=", 0) != 0;
    const bool two = t.size() == 2 && ((t[0].rfind("tx=", 0) == 0 && t[1].rfind("rx=", 0) == 0) ||
                                       (t[0].rfind("rx=", 0) == 0 && t[1].rfind("tx=", 0) == 0));
    if (!one && !two)
      throw CLI::ValidationError("--tap", "give one --tap DEV, or --tap tx=DEV and --tap rx=DEV");
    chosen.alone = [settings](const Settings& s) {
      return RunMonitor(*settings, s.json, s.trace, s.traceFile, s.commandLine, std::cout,
                        std::cerr);
    };
  };
}

int RunMonitor(const MonitorSettings& settings, bool json, bool trace, const std::string& traceFile,
               const std::string& commandLine, std::ostream& out, std::ostream& err,
               const TapSystem& system) {
  Interrupts interrupts;  // Ctrl-C ends the monitor
  std::vector<TapState> taps;
  for (const std::string& spec : settings.taps) {
    const bool named = spec.rfind("tx=", 0) == 0 || spec.rfind("rx=", 0) == 0;
    taps.push_back({named ? spec.substr(3) : spec,
                    !named           ? Heard::kBoth
                    : spec[0] == 't' ? Heard::kRequests
                                     : Heard::kReplies,
                    nullptr});
  }
  // The replies read first: every request they answer is then on the
  // requests' tap, read after them (causes come before their effects).
  std::stable_partition(taps.begin(), taps.end(),
                        [](const TapState& t) { return t.heard == Heard::kReplies; });
  const std::string tx =
      taps.front().heard == Heard::kReplies ? taps.back().name : taps.front().name;
  const std::string rx =
      taps.front().heard == Heard::kReplies ? taps.front().name : taps.back().name;
  for (TapState& t : taps) {
    std::string error;
    t.tap = system.open(t.name, error);
    if (!t.tap) throw HostError(error);  // reported as every failure before a command runs
  }
  std::ofstream log;
  if (!traceFile.empty()) {
    // By a path from UTF-8: on Windows a char path would be read in the ANSI code page.
    log.open(std::filesystem::path(std::u8string(traceFile.begin(), traceFile.end())),
             std::ios::app);
    if (!log) throw HostError("cannot open " + traceFile + ": " + std::strerror(errno));
    std::string devices;
    for (const std::string& spec : settings.taps) devices += (devices.empty() ? "" : ", ") + spec;
    log << RunHead(commandLine, devices) << std::endl;
  }

  // On a terminal the table; what is said of the taps meanwhile shows in its
  // title, and on stderr once the terminal is back.
  std::unique_ptr<Screen> screen = !json && !trace && &out == &std::cout ? OpenScreen() : nullptr;
  MonitorTable table;
  std::string said, notice;
  const auto say = [&](const std::string& text) {
    if (!screen) {
      err << "monitor: " << text << "\n";
      return;
    }
    said += "monitor: " + text + "\n";
    notice = text;
  };
  std::string devices = taps.front().name;
  if (taps.size() > 1) devices += " and " + taps.back().name;
  // From here on every byte is heard (what waited at the taps before is
  // not): the table's title says it on a terminal.
  if (!screen) say("listening on " + devices + "; Ctrl-C ends");
  auto drawn = std::chrono::steady_clock::time_point{};
  const auto draw = [&] {
    WatchView view = table.View(std::chrono::system_clock::now());
    const std::size_t seen = view.samples.size();
    view.title = "dravink monitor: " + std::to_string(seen) + " address" + (seen == 1 ? "" : "es") +
                 " on " + devices + "; " + (notice.empty() ? "Ctrl-C ends" : notice);
    view.size = screen->Size();
    screen->Draw(WatchTable(view));
    drawn = std::chrono::steady_clock::now();
  };

  int64_t records = 0;
  MonitorOptions options;
  options.replyTimeout = milliseconds(settings.timeout);
  Monitor monitor(
      [&](const Observed& o) {
        ++records;
        if (screen) {
          table.Add(o);
        } else if (json) {
          Print(MonitorRecord(o, tx, rx), true, out);
        } else {
          for (const std::string& line : TraceLines(o, tx, rx)) out << line << "\n";
        }
        out.flush();
        if (log.is_open())
          for (const std::string& line : TraceLines(o, tx, rx)) log << line << std::endl;
      },
      options);

  std::vector<Tap*> open;
  std::vector<TapRead> reads;
  while (!Interrupted() && (settings.count == 0 || records < settings.count)) {
    open.clear();
    std::vector<TapState*> which;
    const auto now = std::chrono::steady_clock::now();
    for (TapState& t : taps) {
      if (!t.tap && now >= t.retry) {
        std::string error;
        t.tap = system.open(t.name, error);
        if (t.tap) say("tap " + t.name + " is back");
        t.retry = now + milliseconds(500);
      }
      if (t.tap) {
        open.push_back(t.tap.get());
        which.push_back(&t);
      }
    }
    if (open.empty()) {
      std::this_thread::sleep_for(milliseconds(20));
    } else {
      system.wait(open, reads, milliseconds(20));
      std::optional<std::size_t> tx, rx;  // two taps open: where each is
      for (std::size_t i = 0; i < open.size(); ++i)
        if (which[i]->heard != Heard::kBoth) (which[i]->heard == Heard::kRequests ? tx : rx) = i;
      if (tx && rx && reads[*tx].kind == TapRead::Kind::kBytes) {
        // The host asks again only after the replies it waits for, which the
        // replies' tap had then: some may have come after it was read. Both
        // read again, replies first, until no more requests come; then every
        // reply read has its request, and every request the replies before it.
        std::string requests, replies;
        const auto take = [](TapRead& r, std::string& to) {
          if (r.kind != TapRead::Kind::kBytes) return false;
          to.append(reinterpret_cast<const char*>(r.bytes), r.count);
          r.kind = TapRead::Kind::kNothing;
          return true;
        };
        take(reads[*tx], requests);
        take(reads[*rx], replies);
        std::vector<TapRead> again;
        for (int round = 0; round < 8; ++round) {
          system.wait({open[*rx], open[*tx]}, again, milliseconds(0));
          take(again[0], replies);
          const bool asked = take(again[1], requests);
          if (again[0].kind == TapRead::Kind::kGone) reads[*rx] = again[0];
          if (again[1].kind == TapRead::Kind::kGone) reads[*tx] = again[1];
          if (!asked || again[0].kind == TapRead::Kind::kGone) break;
        }
        monitor.FeedBoth(std::chrono::system_clock::now(),
                         reinterpret_cast<const uint8_t*>(requests.data()), requests.size(),
                         reinterpret_cast<const uint8_t*>(replies.data()), replies.size());
      }
      const auto at = std::chrono::system_clock::now();
      for (std::size_t i = 0; i < open.size(); ++i) {
        if (reads[i].kind == TapRead::Kind::kBytes) {
          monitor.Feed(which[i]->heard, at, reads[i].bytes, reads[i].count);
        } else if (reads[i].kind == TapRead::Kind::kGone) {
          say("tap " + which[i]->name + " went away (" + reads[i].reason + "); waiting for it");
          which[i]->tap.reset();
          which[i]->retry = std::chrono::steady_clock::now() + milliseconds(500);
        }
      }
    }
    monitor.Tick(std::chrono::system_clock::now());
    if (screen && std::chrono::steady_clock::now() - drawn >= milliseconds(200)) draw();
  }
  monitor.Finish();
  if (screen) {
    draw();
    screen.reset();  // the terminal back before anything else is said
    err << said;
  }
  if (!Interrupted()) return kExitOk;
  Record summary = Timed("monitor");
  Print(summary.Add("records", records).Add("interrupted", true), json, out);
  return kExitInterrupted;
}

}  // namespace dravink::cli
