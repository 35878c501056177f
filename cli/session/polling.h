// Polling a session's dispensers: one state query, one dispenser's poll,
// and every address of every line polled on the line's own thread, so that
// a silent line never slows another.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/output/sample.h"
#include "cli/session/session.h"

namespace dravink::cli {

class Thread;

inline constexpr int32_t kLastAddr = 99;

// The state of the session's dispenser (GetState).
TrkState PollState(Session& session);

// The line's state code, fresh from the line, as the driver's preset gate
// reads it.
uint8_t PolledCode(Session& session);

// While state (a good poll) shows a fuelling on a nozzle, selects that
// nozzle in the driver, whose cap on the running money takes the selected
// nozzle's price; true when it did. Not in split mode, where an address is
// its nozzle.
bool SelectFuelling(Session& session, int32_t line, int32_t addr, const TrkState& state);

Sample PollDispenser(Session& session, int32_t line, int32_t addr);

// The driver's errors on line, raised in body, as the messages the commands
// print; empty when body raised none.
template <class Body>
std::string Guarded(Session& s, int32_t line, Body body) {
  try {
    body();
  } catch (const ESerialIO& e) {
    return s.Explain(e, line);
  } catch (const HostError& e) {
    return e.what();
  } catch (const ports::SerialError& e) {
    return e.what();
  }
  return {};
}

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

}  // namespace dravink::cli
