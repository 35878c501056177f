// `dravink monitor`: what another host and its dispensers say on a line,
// heard on receive-only taps. Monitor frames, pairs and judges the bytes it is
// fed with their times; it never sees a device, so that a test feeds it a
// table of bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/output/records.h"
#include "cli/output/watch_table.h"
#include "link/line_facts.h"

namespace dravink::cli {

using MonitorTime = std::chrono::system_clock::time_point;

// Where bytes were heard: the host's transmit pair, the dispensers' reply
// pair, or one tap on a half-duplex line carrying both.
enum class Heard : uint8_t { kRequests, kReplies, kBoth };

enum class Flag : uint8_t {
  kBadRequest,           // an unknown letter, a field that is not digits, cut short
  kBadCheck,             // a check byte other than the XOR
  kBadStx,               // a reply that does not open with STX
  kShortReply,           // fewer bytes than the request's reply length
  kLongReply,            // more bytes than that, at once after it
  kBadField,             // a reply field the driver reads that is not digits
  kNoReply,              // nothing within the time-out (a late reply is kept with it)
  kReplyWithoutRequest,  // a frame from a dispenser that no request asked for
  kBetweenFrames,        // bytes that belong to no frame
  kOtherAddress,         // a reply naming another address than its request's, set aside
};
// "bad-check": the flag's name in JSON and in the text.
const char* FlagName(Flag flag);

struct Flagged {
  Flag flag;
  std::string why;  // "check byte received AC, expected 53"
};

// One exchange (a request and its reply, or none), or bytes that are not one.
struct Observed {
  bool exchange = true;  // false: stray bytes, in request or reply
  Heard from = Heard::kRequests;
  std::string request;  // the request frame, or the stray bytes
  MonitorTime requestAt{}, requestEnd{};
  std::string reply;  // what came for it, late bytes included
  MonitorTime replyAt{}, replyEnd{};
  // Replies of another address that came while it waited, each set aside as
  // the tools' port managers do (the wait went on): when each began, its bytes.
  std::vector<std::pair<MonitorTime, std::string>> asides;
  std::optional<std::chrono::microseconds> gap;  // since the frame before it ended
  MonitorTime deadline{};                        // the tools' time-out for its reply
  std::vector<Flagged> flags;

  bool Has(Flag flag) const;
  char Letter() const {
    return request.size() > link::framed::kLetter ? request[link::framed::kLetter] : '?';
  }
  // The link status the driver would have had from this exchange: 1 good, 2
  // no answer, 3 an exchange error.
  uint8_t Link() const;
  std::chrono::microseconds Latency() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(replyAt - requestEnd);
  }
};

struct MonitorOptions {
  // The tools' wait for a reply, on top of its time on the wire.
  std::chrono::milliseconds replyTimeout{250};
  // Silence that ends a frame of unknown length or a run of stray bytes; and
  // bytes after a reply within it make the reply long.
  std::chrono::milliseconds quiet{20};
  // After its time-out a reply is still taken as late for this long.
  std::chrono::milliseconds lateWindow{1000};
};

class Monitor {
 public:
  using Sink = std::function<void(const Observed&)>;
  explicit Monitor(Sink sink, MonitorOptions options = {}) : sink_(std::move(sink)), o_(options) {}

  // Bytes heard at time at; times never go back.
  void Feed(Heard from, MonitorTime at, const uint8_t* bytes, std::size_t count);
  void Feed(Heard from, MonitorTime at, const std::string& bytes) {
    Feed(from, at, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // Both taps heard at once (bytes of both came within one wake-up), put in
  // the order the line had them: the host asks again only after the reply it
  // waits for, so while an exchange waits within its time-out the reply's
  // bytes go first, up to its length; after the time-out the next request.
  void FeedBoth(MonitorTime at, const uint8_t* requests, std::size_t requestCount,
                const uint8_t* replies, std::size_t replyCount);
  // Time has passed without a byte: time-outs and quiet gaps end.
  void Tick(MonitorTime now);
  // The taps are closing: everything pending goes out as it stands.
  void Finish();

 private:
  bool AwaitsReply(MonitorTime now) const {
    return waiting_ && waiting_->reply.size() < replyLength_ && now <= waiting_->deadline;
  }
  void Byte(Heard to, MonitorTime at, uint8_t byte);
  void Request(MonitorTime at, uint8_t byte);
  void Reply(MonitorTime at, uint8_t byte);
  void Stray(Heard from, MonitorTime at, uint8_t byte);
  void EndExchange();
  void Unmistake();
  void SetAside();
  void EndRequest(bool cut);
  void EndStray();
  void Emit(Observed& o);

  Sink sink_;
  MonitorOptions o_;
  // The request being framed, the exchange awaiting its reply, stray bytes.
  std::optional<Observed> framing_, waiting_, stray_;
  std::size_t replyLength_ = 0;  // of the reply waited for
  std::size_t inTime_ = 0;       // its bytes that came by the deadline
  std::optional<MonitorTime> lastFrameEnd_;
};

// The watch table of the line the monitor hears: a row for each address seen
// (its line is 1), with its last state and figures, its polls per second and
// its replies missing and rejected.
class MonitorTable {
 public:
  void Add(const Observed& o);
  // The rows at now; the rates are over the last seconds before it.
  WatchView View(MonitorTime now) const;

 private:
  struct Row {
    Sample sample;
    Tally tally;
    PollRate polls;
  };
  std::map<int32_t, Row> rows_;
  Row line_;  // every address's polls
};

// The observed as lines of --trace-file: "TIME DEVICE -> HEX   meaning".
std::vector<std::string> TraceLines(const Observed& o, const std::string& txDevice,
                                    const std::string& rxDevice);
// The observed as one JSON record: request, reply, their meaning, figures,
// the link status, timing and flags.
Record MonitorRecord(const Observed& o, const std::string& txDevice, const std::string& rxDevice);

}  // namespace dravink::cli
