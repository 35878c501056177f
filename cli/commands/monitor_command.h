// `dravink monitor`: the line monitor on its taps, until Ctrl-C.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace dravink::cli {

struct MonitorSettings {
  std::vector<std::string> taps;  // "DEV", or "tx=DEV" and "rx=DEV"
  int64_t count = 0;              // records, then it ends; 0: until Ctrl-C
  int32_t timeout = 250;          // ms waited for a reply beyond its wire time
  bool chosen = false;
};

void AddMonitorCommand(CLI::App& app, MonitorSettings& settings);

// Listens on the taps and writes each record to out (trace lines, or JSON;
// on a terminal, unless either is asked for, the watch table of every
// address redrawn in place), and to the trace file when one is given. A tap that goes away is
// waited for and opened again. 0 at Ctrl-C or after count records; 1 when a tap cannot be opened at
// the start. A tap that cannot be opened at the start raises HostError.
int RunMonitor(const MonitorSettings& settings, bool json, bool trace, const std::string& traceFile,
               std::ostream& out, std::ostream& err);

}  // namespace dravink::cli
