// The table that watch draws on a terminal, made apart from the terminal so
// that it can be read in a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "cli/output/sample.h"
#include "cli/system/system.h"

namespace dravink::cli {

// What the monitor counts of an address beside its sample.
struct Tally {
  double rate = -1;  // polls per second; negative: unknown
  int64_t missing = 0, rejected = 0;
  // One exchange's link status counted: 2 a reply missing, 3 one rejected.
  void Count(uint8_t link);
};

// Polls per second over the latest seconds, from the times of the polls.
class PollRate {
 public:
  using Time = std::chrono::system_clock::time_point;
  void Add(Time at);
  // Negative until a second has been heard.
  double At(Time now) const;

 private:
  std::deque<Time> polls_;  // within the window
  Time first_{};
};

struct WatchView {
  std::string title;            // empty: watch's own
  std::vector<Sample> samples;  // the latest of each dispenser; line 0: never polled
  std::vector<std::pair<int32_t, double>> rates;  // polls per second by line; negative: unknown
  TerminalSize size;                              // zeros: no limit
  bool colour = true;
  std::vector<Tally> tallies;  // one per sample, in columns of their own; none: watch's
};

// The frame's lines: a title, the column heads, a row per dispenser, the
// polls per second of each line. None is wider than the terminal, and they
// leave its last row free, so that drawing them never scrolls it.
std::vector<std::string> WatchTable(const WatchView& view);

}  // namespace dravink::cli
