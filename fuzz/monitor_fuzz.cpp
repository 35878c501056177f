// The monitor's framing and pairing: arbitrary bytes at arbitrary times on
// one tap or two, then every record rendered as the monitor prints it. No
// byte is lost or counted twice, and no record's times go back.
// The input: a first byte for the taps and the reply time-out, then chunks
// of [head][length][bytes]: head's low two bits say where the chunk was
// heard (requests, replies, both taps at once, or only time passing), its
// other bits how long after the chunk before it.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "cli/commands/monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace dravink::cli;
  if (size < 1) return 0;
  const bool oneTap = data[0] & 1;
  MonitorOptions options;
  options.replyTimeout = std::chrono::milliseconds(1 + (data[0] >> 1) * 4);
  std::size_t fed[2] = {0, 0}, told[2] = {0, 0};  // requests' tap, replies' tap
  std::ostringstream out;
  MonitorTable table;
  Monitor monitor(
      [&](const Observed& o) {
        if (o.requestEnd < o.requestAt) std::abort();
        if (!o.reply.empty() && (o.replyEnd < o.replyAt || o.replyAt < o.requestEnd)) std::abort();
        told[o.from == Heard::kReplies ? 1 : 0] += o.request.size();
        told[1] += o.reply.size();
        // Replies of another address, set aside while it waited, are heard too.
        for (const auto& [when, bytes] : o.asides) {
          if (when < o.requestEnd) std::abort();
          told[1] += bytes.size();
        }
        Print(MonitorRecord(o, "tx", "rx"), true, out);
        Print(MonitorRecord(o, "tx", "rx"), false, out);
        for (const std::string& line : TraceLines(o, "tx", "rx")) out << line;
        table.Add(o);
      },
      options);
  MonitorTime at{std::chrono::seconds(1'800'000'000)};
  for (std::size_t i = 1; i + 1 < size;) {
    const uint8_t head = data[i], length = static_cast<uint8_t>(data[i + 1] % 32);
    i += 2;
    const std::size_t n = std::min<std::size_t>(length, size - i);
    const uint8_t* bytes = data + i;
    i += n;
    // From microseconds to seconds: quiet gaps, time-outs and the late window.
    const int64_t step = head >> 2;
    at += std::chrono::microseconds(step * step * step * 10);
    const int where = head & 3;
    if (where == 3) {
      monitor.Tick(at);
    } else if (oneTap) {
      monitor.Feed(Heard::kBoth, at, bytes, n);
      fed[0] += n;
    } else if (where == 2) {
      monitor.FeedBoth(at, bytes, n / 2, bytes + n / 2, n - n / 2);
      fed[0] += n / 2;
      fed[1] += n - n / 2;
    } else {
      monitor.Feed(where == 0 ? Heard::kRequests : Heard::kReplies, at, bytes, n);
      fed[where] += n;
    }
  }
  monitor.Finish();
  (void)table.View(at);
  // On one tap a byte is a request's or a reply's as the monitor judges it.
  if (oneTap ? fed[0] != told[0] + told[1] : fed[0] != told[0] || fed[1] != told[1]) std::abort();
  return 0;
}
