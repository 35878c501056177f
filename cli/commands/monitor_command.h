// `dravink monitor`: the line monitor on its taps, until Ctrl-C.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands/command.h"
#include "ports/tap.h"

namespace dravink::cli {

using ports::Tap;
using ports::TapRead;
using ports::WaitTaps;

struct MonitorSettings {
  std::vector<std::string> taps;  // "DEV", or "tx=DEV" and "rx=DEV"
  int64_t count = 0;              // records, then it ends; 0: until Ctrl-C
  int32_t timeout = 250;          // ms waited for a reply beyond its wire time
};

// The monitor's options on cmd; chosen, it runs alone, on its taps.
Choose AddMonitorOptions(CLI::App& cmd, bool oneShot);

// The taps the monitor opens and waits on: the system's, or a test's.
struct TapSystem {
  std::function<std::unique_ptr<Tap>(const std::string& name, std::string& error)> open = Tap::Open;
  std::function<void(const std::vector<Tap*>&, std::vector<TapRead>&, std::chrono::milliseconds)>
      wait = WaitTaps;
};

// Listens on the taps and writes each record to out (trace lines, or JSON;
// on a terminal, unless either is asked for, the watch table of every
// address redrawn in place), and to the trace file when one is given (after
// the run's head line, with commandLine). A tap that goes away is waited for
// and opened again. 0 after count records; at Ctrl-C a summary and 130. A
// tap that cannot be opened at the start raises HostError.
int RunMonitor(const MonitorSettings& settings, bool json, bool trace, const std::string& traceFile,
               const std::string& commandLine, std::ostream& out, std::ostream& err,
               const TapSystem& system = {});

}  // namespace dravink::cli
