// The table that watch draws on a terminal, made apart from the terminal so
// that it can be read in a test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/output/sample.h"
#include "cli/system/system.h"

namespace dravink::cli {

struct WatchView {
  std::vector<Sample> samples;  // the latest of each dispenser; line 0: never polled
  std::vector<std::pair<int32_t, double>> rates;  // polls per second by line; negative: unknown
  TerminalSize size;                              // zeros: no limit
  bool colour = true;
};

// The frame's lines: a title, the column heads, a row per dispenser, the
// polls per second of each line. None is wider than the terminal, and they
// leave its last row free, so that drawing them never scrolls it.
std::vector<std::string> WatchTable(const WatchView& view);

}  // namespace dravink::cli
