// scan and watch: every address of every line of a session, each line
// polled on its own thread, so that a silent line never slows another.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/session.h"
#include "platform/line_lock.h"

namespace dravink::cli {

class Thread;

inline constexpr int32_t kLastAddr = 99;

// What a scan waits for a reply beyond its time on the wire over serial
// devices, unless told (--timeout): real dispensers take tens of
// milliseconds to answer. It names those whose reply came later.
inline constexpr int32_t kScanTimeout = 50;

// One poll of one dispenser: its state and, while it fuels, the running
// counters.
struct Sample {
  int32_t line = 0;
  int32_t addr = 0;
  uint8_t stateLink = 0;  // the link status after the state query
  TrkState state{};       // valid at stateLink 1
  bool fuelling = false;  // then the counters were read
  double volume = 0;
  double money = 0;
  uint8_t link = 0;  // after the last exchange: the counters are valid at 1
  // The device is lost: what the driver raised (UTF-8, its cause after it),
  // and that cause alone, in English. Empty while the device answers.
  std::string error{};
  std::string cause{};
  std::string time{};  // when it was taken, UTC to the millisecond
};

Sample PollDispenser(Session& session, int32_t line, int32_t addr);

// Polls the addresses of each of the session's lines in turn on the line's
// own thread: rounds times each (0: until Stop or Ctrl-C), interval ms
// after each round. Each sample goes to sink on its line's thread.
class LinePollers {
 public:
  using Sink = std::function<void(const Sample&)>;
  LinePollers(Session& session, int32_t interval, int32_t rounds, Sink sink);
  ~LinePollers();  // stops, and waits for every thread
  LinePollers(const LinePollers&) = delete;
  LinePollers& operator=(const LinePollers&) = delete;

  // Every line has done its rounds. A line whose device is lost polls on:
  // its samples carry the error, and it is tried again on each round.
  bool Done() const;
  void Stop() { stop_ = true; }
  const std::vector<int32_t>& Lines() const { return lines_; }
  // The state queries made on line so far.
  uint64_t Polls(int32_t line) const;

 private:
  struct Line;
  void Run(Line& line);

  Session& session_;
  const int32_t interval_, rounds_;
  const Sink sink_;
  std::vector<int32_t> lines_;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<Line>> states_;
  std::vector<std::unique_ptr<Thread>> threads_;  // last: they use the rest
};

// `watch`: on a terminal one table redrawn in place; otherwise, or with
// --json, one record per poll. Its status is the worst of its polls.
int RunWatch(Session& session, int32_t interval, int32_t count);

// `scan`: polls addresses from to to once on every line, the lines at once,
// and lists those that answer. 0 when one does, 3 when none, 1 when a
// line's device failed (that line stops, the others finish).
int RunScan(Session& session, int32_t from, int32_t to);

}  // namespace dravink::cli
