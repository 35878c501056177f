// When dravink-sim's loop sends a reply, and how long it may wait for bytes
// meanwhile: each reply waits for its time (a delay fault's delay, and with
// --wire-time its time on the wire) as a deadline of its own, and no wait
// runs past the first deadline of any line.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "sim/bus.h"

namespace dravink::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

// The longest wait for bytes; the last stretch before a deadline is spun,
// so that a reply leaves on time and not a wake-up's latency later.
inline constexpr auto kIdleWait = std::chrono::milliseconds(50);
inline constexpr auto kSpun = std::chrono::microseconds(300);

// The reply to a request that completed at received.
inline SteadyTime ReplyDue(SteadyTime received, const Answer& answer, bool wireTime) {
  return received + (wireTime ? answer.Latency() : answer.fault.delay);
}

// firstDue: each line's first reply deadline, none where no reply waits.
inline std::chrono::nanoseconds WaitBefore(const std::vector<std::optional<SteadyTime>>& firstDue,
                                           SteadyTime now) {
  std::chrono::nanoseconds wait = kIdleWait;
  for (const auto& due : firstDue)
    if (due) wait = std::min<std::chrono::nanoseconds>(wait, *due - now - kSpun);
  return std::max(wait, std::chrono::nanoseconds(0));
}

}  // namespace dravink::sim
