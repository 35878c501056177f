/*
 * Turns bytes heard on a line, with their times, into judged exchanges and prints them. Each feed
 * first lets Tick close whatever has expired, then hands every byte to Request or Reply. A request
 * grows in framing_ until EndRequest judges it and moves it to waiting_ with a deadline; the reply
 * gathers there until EndExchange flags it, and bytes that fit neither gather in stray_. All three
 * end in Emit, which passes a finished Observed to the sink. MonitorTable, TraceLines and
 * MonitorRecord work from such an Observed alone and share no state with Monitor.
 */
#include "cli/commands/monitor.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "cli/output/trace.h"
#include "commands/state.h"
#include "link/frame.h"
#include "link/line_facts.h"
#include "sim/bus.h"
#include "sim/protocol.h"

namespace dravink::cli {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

namespace framed = link::framed;

// The figures a reply of letter carries where the driver reads them; none
// for a letter that is no request.
struct Figures {
  // Both null by default, so a loop over the figures of an unknown letter simply runs zero times.
  const link::Figure* from = nullptr;
  const link::Figure* to = nullptr;
  const link::Figure* begin() const { return from; }
  const link::Figure* end() const { return to; }
};
Figures FiguresOf(char letter) {
  const link::LetterFacts* row = link::FindLetter(letter);
  if (!row || row->reads != link::ReplyReads::kFigures) return {};
  // The row's figures end at the first kNone or at the end of the array, whichever comes first.
  // The result points into the row and copies nothing.
  const link::Figure* to = std::begin(row->figures);
  while (to != std::end(row->figures) && to->quantity != link::Quantity::kNone) ++to;
  return {std::begin(row->figures), to};
}

// Whether the driver makes a state code of a reply of letter.
bool ReadsState(char letter) {
  const link::LetterFacts* row = link::FindLetter(letter);
  return row && row->reads == link::ReplyReads::kState;
}

// A field cut off by the end of bytes comes back shorter or empty, but substr throws when the
// field starts beyond the end, so callers need at least position bytes.
std::string Text(const std::string& bytes, link::Field field) {
  return bytes.substr(field.position, field.width);
}

// Empty text is not digits, so a missing field fails the test as a wrong one does.
bool Digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes digits only and does not check them: "1234" builds up 1, 12, 123, 1234 and returns 12.34.
// Callers use it on replies with a good link, whose figures FieldFault has already passed.
double Hundredths(std::string_view digits) {
  double value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value / 100;
}

std::string Millis(microseconds us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(us.count()) / 1000);
  return text;
}

// Why a whole request frame breaks the protocol's rules; empty when it
// keeps them.
std::string RequestFault(const std::string& frame) {
  using namespace link::request;
  // Needs a frame of its letter's full length, which EndRequest makes sure of before it calls.
  const link::LetterFacts* row = link::FindLetter(frame[framed::kLetter]);
  const link::RequestFields fields = row ? row->fields : link::RequestFields::kNone;
  // STX and the check byte are dropped, so the positions in link::request count from the first
  // address digit, not from STX.
  const std::string payload = frame.substr(1, frame.size() - 2);
  if (!Digits(Text(payload, kAddress)))
    return "address \"" + Text(payload, kAddress) + "\" is not two digits";
  if (fields == link::RequestFields::kDose) {
    // Each place is judged by its position, so a shifted separator is a fault even when the length
    // is right: "1;00100;01234" has a ';' where the sixth dose digit belongs.
    for (std::size_t i = kNozzle.position; i < payload.size(); ++i) {
      const bool separator = i == kDoseSeparator || i == kPriceSeparator;
      if (separator ? payload[i] != ';' : !Digits(payload.substr(i, 1)))
        return std::string("dose fields \"") + payload.substr(kNozzle.position) +
               "\" are not n;dddddd;pppp";
    }
  }
  if (fields == link::RequestFields::kNozzle && !Digits(Text(payload, kNozzle)))
    return "nozzle \"" + Text(payload, kNozzle) + "\" is not a digit";
  return {};
}

// The length of the reply of another address than request's that reply
// opens with (by its letter, else asked long); 0 when it is the request's
// reply, or may be, or the request's reply is not examined (N).
std::size_t OtherReply(const std::string& request, const std::string& reply, std::size_t asked) {
  // The sizes are tested first because the later conditions read the first byte, the address and
  // the letter.
  if (reply.size() < framed::kAddress.End() || request.size() <= framed::kLetter ||
      !link::ReplyExamined(request[framed::kLetter]) ||
      static_cast<uint8_t>(reply[0]) != link::kStx || !Digits(Text(reply, framed::kAddress)) ||
      Text(reply, framed::kAddress) == Text(request, framed::kAddress))
    return 0;
  // The other dispenser may be answering another kind of request, so its own letter gives the
  // length when that letter has arrived and is known.
  const uint8_t length =
      reply.size() > framed::kLetter ? sim::ReplyLength(reply[framed::kLetter]) : 0;
  return length != 0 ? length : asked;
}

// "a reply of address 01 while 03 was asked"
std::string OtherAddressText(const std::string& request, const std::string& reply) {
  return "a reply of address " + Text(reply, framed::kAddress) + " while " +
         Text(request, framed::kAddress) + " was asked";
}

// The state code of an S reply, as the driver maps it (see CodeOfStatus).
int CodeOf(const std::string& reply) {
  // A nozzle character below '0' wraps round to a large number (a space gives 240) and is left for
  // CodeOfStatus to judge. The reply must reach the nozzle position.
  return commands::CodeOfStatus(static_cast<uint8_t>(reply[link::reply::kStatus.position]),
                                static_cast<uint8_t>(reply[link::reply::kNozzle.position] - '0'));
}

// Why a reply of the request's length that passed the check does not
// decode; empty when it does.
std::string FieldFault(char letter, const std::string& reply) {
  if (ReadsState(letter)) {
    // For a state reply, status and nozzle are judged together through the code they make; the
    // figures below are judged one by one, and the first bad one is reported.
    if (CodeOf(reply) == commands::kUndecodable)
      return "nozzle digit \"" + Text(reply, link::reply::kNozzle) + "\" does not fit status " +
             Text(reply, link::reply::kStatus);
    return {};
  }
  for (const link::Figure& f : FiguresOf(letter)) {
    const std::string digits = Text(reply, f.field);
    if (!Digits(digits))
      return std::string(link::QuantityName(f.quantity)) + " \"" + digits + "\" is not digits";
  }
  return {};
}

}  // namespace

const char* FlagName(Flag flag) {
  switch (flag) {
    case Flag::kBadRequest:
      return "bad-request";
    case Flag::kBadCheck:
      return "bad-check";
    case Flag::kBadStx:
      return "bad-stx";
    case Flag::kShortReply:
      return "short-reply";
    case Flag::kLongReply:
      return "long-reply";
    case Flag::kBadField:
      return "bad-field";
    case Flag::kNoReply:
      return "no-reply";
    case Flag::kReplyWithoutRequest:
      return "reply-without-request";
    case Flag::kBetweenFrames:
      return "between-frames";
    case Flag::kOtherAddress:
      return "other-address";
  }
  // Reached only by a value outside the enum. With no default label above, a compiler can warn
  // when a new flag has no name.
  return "?";
}

bool Observed::Has(Flag flag) const {
  return std::any_of(flags.begin(), flags.end(),
                     [flag](const Flagged& f) { return f.flag == flag; });
}

uint8_t Observed::Link() const {
  // EndRequest sets a deadline only on a frame it goes on to await a reply for, so an empty
  // deadline marks a request that was cut short or has an unknown letter.
  if (!exchange || deadline == MonitorTime{}) return 0;  // nothing the driver would wait for
  if (Has(Flag::kNoReply)) return link::kStatusNoAnswer;
  // kLongReply and kOtherAddress are left out: neither spoils the link by itself, since the reply
  // asked for may still have arrived whole.
  for (const Flag f : {Flag::kShortReply, Flag::kBadStx, Flag::kBadCheck, Flag::kBadField})
    if (Has(f)) return link::kStatusError;
  return link::kStatusGood;
}

void Monitor::Feed(Heard from, MonitorTime at, const uint8_t* bytes, std::size_t count) {
  // What ran out before this moment must be closed first, or the new bytes would join an exchange
  // or a stray run that is already over.
  Tick(at);
  for (std::size_t i = 0; i < count; ++i) {
    Heard to = from;
    if (from == Heard::kBoth) {
      // One tap: the bytes after a request are its reply while the host
      // waits for them (after that, a late reply and the next request look
      // alike: they are taken as requests); after a whole reply, a byte other
      // than STX at once is more of it.
      const bool more = waiting_ && (waiting_->reply.size() < replyLength_
                                         ? at <= waiting_->deadline
                                         : !framing_ && bytes[i] != link::kStx &&
                                               at - waiting_->replyEnd < o_.quiet);
      to = more ? Heard::kReplies : Heard::kRequests;
    }
    Byte(to, at, bytes[i]);
    // Only a shared tap can mix up the two directions. The test for more above is no looser than
    // the one in Reply, so waiting_ is still set when Unmistake reads it.
    if (from == Heard::kBoth && to == Heard::kReplies) Unmistake();
  }
}

void Monitor::FeedBoth(MonitorTime at, const uint8_t* requests, std::size_t requestCount,
                       const uint8_t* replies, std::size_t replyCount) {
  Tick(at);
  std::size_t i = 0, j = 0;
  while (i < requestCount || j < replyCount) {
    if (j < replyCount && AwaitsReply(at)) {
      // No more than the reply still lacks, so that what follows is weighed again against the next
      // request.
      const std::size_t n = std::min(replyCount - j, replyLength_ - waiting_->reply.size());
      Feed(Heard::kReplies, at, replies + j, n);
      j += n;
    } else if (i < requestCount) {
      // One byte at a time, because any of them may complete a request, after which the reply's
      // bytes must go first. Two requests and two replies heard in one wake-up thus come out as
      // request, reply, request, reply.
      Feed(Heard::kRequests, at, requests + i++, 1);
    } else {
      Feed(Heard::kReplies, at, replies + j, replyCount - j);  // more than was asked for
      j = replyCount;
    }
  }
}

// One tap, a reply that is a whole request frame: the host gave up waiting
// sooner than the monitor's clock said (no reply opens with STX, digits, a
// letter and a status that is their XOR), so those bytes are its next request.
void Monitor::Unmistake() {
  const std::string& r = waiting_->reply;
  const std::size_t size = r.size();
  // Five bytes is the shortest frame looked at: STX, two address digits, a letter and the check
  // byte. An unknown letter has payload length 0 and so cannot match the size.
  if (size < 5 || static_cast<uint8_t>(r[0]) != link::kStx ||
      sim::PayloadLength(r[framed::kLetter]) + 2u != size ||
      link::CheckByte(reinterpret_cast<const uint8_t*>(r.data()) + 1, size - 2) !=
          static_cast<uint8_t>(r[size - 1]))
    return;
  // A copy is needed, since r lies inside waiting_, which the first call of Request below closes.
  const std::string frame = r;
  const MonitorTime at = waiting_->replyAt;
  // Emptied before the replay, so that the exchange Request closes goes out as unanswered and not
  // with the host's next request as its reply.
  waiting_->reply.clear();
  inTime_ = 0;
  for (const char c : frame) Request(at, static_cast<uint8_t>(c));
}

// A whole reply of another address, in time, is not the request's: set
// aside as the tools do, and the wait goes on. One that comes late is no
// reply the host could have taken for its own.
void Monitor::SetAside() {
  Observed& w = *waiting_;
  const std::size_t length = OtherReply(w.request, w.reply, replyLength_);
  if (length == 0 || w.reply.size() < length || inTime_ < w.reply.size()) return;
  w.asides.emplace_back(w.replyAt, w.reply);
  // The reply and its count of timely bytes are cleared together, as inTime_ must not exceed the
  // reply's size. The deadline stays: a foreign reply buys no extra time.
  w.reply.clear();
  inTime_ = 0;
}

void Monitor::Byte(Heard to, MonitorTime at, uint8_t byte) {
  if (to == Heard::kRequests)
    Request(at, byte);
  else
    Reply(at, byte);
}

void Monitor::Tick(MonitorTime now) {
  // Request closes any exchange before it opens a frame, and EndRequest clears framing_ before it
  // sets waiting_, so those two are not pending together.
  if (stray_ && now - stray_->requestEnd >= o_.quiet) EndStray();
  if (framing_ && now - framing_->requestEnd >= o_.quiet) EndRequest(true);
  if (!waiting_) return;
  const Observed& w = *waiting_;
  // With the default options, an unanswered request closes once 1250 ms plus the wire time have
  // passed since its first byte. A whole reply closes after 20 ms of silence; a partial one needs
  // that silence and a passed deadline.
  const bool whole = w.reply.size() >= replyLength_;
  if (w.reply.empty() ? now > w.deadline + o_.lateWindow
                      : now - w.replyEnd >= o_.quiet && (whole || now > w.deadline))
    EndExchange();
}

void Monitor::Finish() {
  EndStray();
  EndExchange();
  // Passing true means the last frame is reported as cut short, so no new wait can begin while
  // closing.
  EndRequest(true);
}

void Monitor::Request(MonitorTime at, uint8_t byte) {
  EndExchange();  // the host has moved on, whatever came
  if (stray_ && stray_->from != Heard::kRequests) EndStray();
  if (!framing_) {
    // Outside a frame only STX opens one; inside a frame the same value is taken as an ordinary
    // byte.
    if (byte != link::kStx) return Stray(Heard::kRequests, at, byte);
    EndStray();
    framing_.emplace();
    framing_->requestAt = at;
    if (lastFrameEnd_) framing_->gap = duration_cast<microseconds>(at - *lastFrameEnd_);
  }
  framing_->request += static_cast<char>(byte);
  framing_->requestEnd = at;
  const std::size_t size = framing_->request.size();
  // Stays 0 until the letter has arrived. With a payload length of 3 the frame is complete at 5
  // bytes. The cap of 64 keeps a frame with an unknown letter from growing without end on a busy
  // line.
  const uint8_t payload =
      size > framed::kLetter ? sim::PayloadLength(framing_->request[framed::kLetter]) : 0;
  // A letter that is no request has no length: it ends at a quiet gap.
  if ((payload != 0 && size == payload + 2u) || size >= 64) EndRequest(false);
}

void Monitor::EndRequest(bool cut) {
  if (!framing_) return;
  Observed o = std::move(*framing_);
  framing_.reset();
  lastFrameEnd_ = o.requestEnd;
  const std::size_t size = o.request.size();
  const uint8_t payload = size > framed::kLetter ? sim::PayloadLength(o.Letter()) : 0;
  if (size > framed::kLetter && payload == 0) {
    o.flags.push_back({Flag::kBadRequest, "unknown letter '" + std::string(1, o.Letter()) + "'"});
    return Emit(o);
  }
  // True for cut means that silence or Finish ended the frame. One that stopped before its letter
  // has no known length, so the text then gives only the bytes received.
  if (cut || size != payload + 2u) {
    o.flags.push_back(
        {Flag::kBadRequest, "cut short: " + std::to_string(size) + " bytes" +
                                (payload ? " of " + std::to_string(payload + 2) : "")});
    return Emit(o);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(o.request.data());
  const uint8_t want = link::CheckByte(bytes + 1, size - 2);
  // A wrong check byte or field is only flagged here: the request still goes on to await a reply,
  // because whatever answers must be paired with it. The fields are looked at only when the check
  // byte fits.
  if (bytes[size - 1] != want) {
    char why[64];
    std::snprintf(why, sizeof why, "request check byte received %02X, expected %02X",
                  bytes[size - 1], want);
    o.flags.push_back({Flag::kBadCheck, why});
  } else if (const std::string why = RequestFault(o.request); !why.empty()) {
    o.flags.push_back({Flag::kBadRequest, why});
  }
  replyLength_ = sim::ReplyLength(o.Letter());
  // Counted from the request's first byte, hence the wire time of both the request and its reply
  // before the time-out is added.
  o.deadline = o.requestAt +
               duration_cast<MonitorTime::duration>(sim::WireTime(size + replyLength_)) +
               o_.replyTimeout;
  waiting_ = std::move(o);
}

void Monitor::Reply(MonitorTime at, uint8_t byte) {
  if (waiting_) {
    Observed& w = *waiting_;
    // An unfinished reply may go on into the late window, while a whole one takes further bytes
    // only if they follow within the quiet time. Any other byte closes the exchange and starts a
    // stray run.
    const bool more = w.reply.size() < replyLength_ ? at <= w.deadline + o_.lateWindow
                                                    : at - w.replyEnd < o_.quiet;
    if (more) {
      EndStray();
      if (w.reply.empty()) w.replyAt = at;
      w.reply += static_cast<char>(byte);
      w.replyEnd = at;
      // Times do not go back, so the timely bytes are always the front of the reply. EndExchange
      // relies on this when it cuts the reply at inTime.
      if (at <= w.deadline) ++inTime_;
      SetAside();
      return;
    }
    EndExchange();
  }
  Stray(Heard::kReplies, at, byte);
}

void Monitor::EndExchange() {
  if (!waiting_) return;
  // Moved out and reset before anything is emitted, so the monitor no longer holds this exchange
  // while the sink runs.
  Observed o = std::move(*waiting_);
  waiting_.reset();
  std::size_t inTime = std::exchange(inTime_, 0);
  const std::size_t length = replyLength_;
  const auto timeout = duration_cast<microseconds>(o.deadline - o.requestAt);
  // Cut short at the deadline, it is set aside all the same.
  if (inTime >= 3 && OtherReply(o.request, o.reply.substr(0, inTime), length) != 0) {
    o.asides.emplace_back(o.replyAt, std::move(o.reply));
    o.reply.clear();
    inTime = 0;
  }
  const std::string late = o.reply.empty()
                               ? std::string()
                               : "; " + std::to_string(o.reply.size() - inTime) +
                                     " bytes came late, after " +
                                     Millis(duration_cast<microseconds>(o.replyAt - o.requestAt));
  for (const auto& [at, aside] : o.asides)
    o.flags.push_back(
        {Flag::kOtherAddress, OtherAddressText(o.request, aside) + ", after " +
                                  Millis(duration_cast<microseconds>(at - o.requestAt))});
  // Only timely bytes decide the verdict. If 6 of 10 bytes came by the deadline and 4 after it,
  // the reply is short, judged on those 6, and the text adds that 4 came late.
  if (inTime == 0) {
    o.flags.push_back({Flag::kNoReply, "no reply within " + Millis(timeout) + late});
  } else if (inTime < length) {
    o.flags.push_back({Flag::kShortReply, DescribeFault(o.reply.substr(0, inTime), length) +
                                              (o.reply.size() > inTime ? late : std::string())});
  } else {
    if (o.reply.size() > length)
      o.flags.push_back({Flag::kLongReply, std::to_string(o.reply.size()) + " bytes, " +
                                               std::to_string(length) + " expected"});
    // The surplus of a long reply is flagged but not judged, so its first length bytes can still
    // make a good link. Fields are examined only once STX and the check byte have passed.
    const std::string reply = o.reply.substr(0, length);
    if (const std::string fault = DescribeFault(reply, length); !fault.empty()) {
      o.flags.push_back(
          {static_cast<uint8_t>(reply[0]) != link::kStx ? Flag::kBadStx : Flag::kBadCheck, fault});
    } else if (const std::string why = FieldFault(o.Letter(), reply); !why.empty()) {
      o.flags.push_back({Flag::kBadField, why});
    }
  }
  // The next gap counts from the last byte of this exchange; replies set aside do not move that
  // point.
  lastFrameEnd_ = o.reply.empty() ? o.requestEnd : o.replyEnd;
  Emit(o);
}

void Monitor::Stray(Heard from, MonitorTime at, uint8_t byte) {
  // A run holds the bytes of one direction without a quiet gap; a change of either starts a new
  // Observed.
  if (stray_ && (stray_->from != from || at - stray_->requestEnd >= o_.quiet)) EndStray();
  if (!stray_) {
    stray_.emplace();
    stray_->exchange = false;
    stray_->from = from;
    stray_->requestAt = at;
    if (lastFrameEnd_) stray_->gap = duration_cast<microseconds>(at - *lastFrameEnd_);
  }
  // The bytes go into request whichever side they came from, and readers tell the sides apart by
  // from.
  stray_->request += static_cast<char>(byte);
  stray_->requestEnd = at;
}

void Monitor::EndStray() {
  if (!stray_) return;
  Observed o = std::move(*stray_);
  stray_.reset();
  lastFrameEnd_ = o.requestEnd;
  const bool frame = o.from == Heard::kReplies && static_cast<uint8_t>(o.request[0]) == link::kStx;
  // A stray run leaves with exactly one flag, and TraceLines reads flags[0] on the strength of
  // that.
  o.flags.push_back({frame ? Flag::kReplyWithoutRequest : Flag::kBetweenFrames,
                     std::to_string(o.request.size()) + " bytes"});
  Emit(o);
}

void Monitor::Emit(Observed& o) {
  // The sink gets a reference to a local of the caller, so it must copy whatever it wants to keep.
  if (sink_) sink_(o);
}

namespace {

std::string FlagsText(const Observed& o) {
  std::string text;
  for (const Flagged& f : o.flags) text += std::string("; ") + FlagName(f.flag) + ": " + f.why;
  return text;
}

// What a good reply says, the state in words after an S reply's status.
std::string ReplyMeaning(const Observed& o) {
  std::string text = DescribeReply(o.Letter(), o.reply);
  if (ReadsState(o.Letter()) && o.Link() == link::kStatusGood) {
    const int code = CodeOf(o.reply);
    // A negative code means that the driver would keep the code it had, so there is no state to
    // put in words.
    text += code >= 0 ? " (" + StateText(static_cast<uint8_t>(code)) + ")" : " (code unchanged)";
  }
  return text;
}

}  // namespace

void MonitorTable::Add(const Observed& o) {
  const uint8_t link = o.Link();
  const std::string address = Text(o.request, framed::kAddress);
  if (link == 0 || !Digits(address)) return;  // no exchange the driver would have
  const int32_t addr = std::stoi(address);
  Row& row = rows_[addr];
  // Every exchange counts as a poll, answered or not, both for its address and for the whole line.
  row.polls.Add(o.requestAt);
  line_.polls.Add(o.requestAt);
  Sample& x = row.sample;
  x.line = 1;
  x.addr = addr;
  x.link = link;
  x.time = TimestampMicros(o.requestAt);
  row.tally.Count(link);
  if (ReadsState(o.Letter())) {
    x.stateLink = link;
    // Without a good link the code is the negative kKeepsCode, so the row goes on showing the last
    // state that was read.
    const int code = link == link::kStatusGood ? CodeOf(o.reply) : commands::kKeepsCode;
    if (code >= 0) {
      x.state.StateCode = static_cast<uint16_t>(code);
      // The low three bits of the code are the nozzle: 35 is 32 + 3, which gives nozzle 3.
      x.state.StateNozzle = static_cast<uint16_t>(code & 7);
    }
  }
  if (link != link::kStatusGood) return;
  for (const link::Figure& f : FiguresOf(o.Letter())) {
    if (f.quantity == link::Quantity::kTotal) continue;  // the totals are no fuelling's
    // A figure that is not the volume goes to money. Only what this reply carries is overwritten,
    // so the other value stays from an earlier one.
    x.fuelling = true;
    (f.quantity == link::Quantity::kVolume ? x.volume : x.money) =
        Hundredths(Text(o.reply, f.field));
  }
}

WatchView MonitorTable::View(MonitorTime now) const {
  WatchView view;
  for (const auto& [addr, row] : rows_) {
    view.samples.push_back(row.sample);
    view.tallies.push_back(row.tally);
    // The rate is worked out for the view's copy alone. Samples and tallies are filled in step, so
    // equal indexes mean the same address.
    view.tallies.back().rate = row.polls.At(now);
  }
  view.rates = {{1, line_.polls.At(now)}};
  return view;
}

std::vector<std::string> TraceLines(const Observed& o, const std::string& txDevice,
                                    const std::string& rxDevice) {
  std::vector<std::string> lines;
  const std::string gap = o.gap ? " (gap " + Millis(*o.gap) + ")" : std::string();
  if (!o.exchange) {
    const bool rx = o.from == Heard::kReplies;
    lines.push_back(TimestampMicros(o.requestAt) + " " + (rx ? rxDevice : txDevice) +
                    (rx ? " <- " : " -> ") + Hex(o.request) + "   " + FlagName(o.flags[0].flag) +
                    gap + FlagsText(o));
    return lines;
  }
  std::string request = DescribeRequest(o.request);
  // Requests and replies share kBadCheck, and only the opening word "request" in the reason,
  // written by EndRequest, tells them apart. Rewording that text would move the flag to the
  // reply's line.
  std::vector<Flagged> requestFlags, replyFlags;
  for (const Flagged& f : o.flags)
    (f.flag == Flag::kBadRequest || (f.flag == Flag::kBadCheck && f.why.rfind("request", 0) == 0)
         ? requestFlags
         : replyFlags)
        .push_back(f);
  // Serves only to hand FlagsText a subset of the flags; the link must still be asked of o, as
  // part has no deadline.
  Observed part;
  part.flags = requestFlags;
  lines.push_back(TimestampMicros(o.requestAt) + " " + txDevice + " -> " + Hex(o.request) + "   " +
                  request + gap + FlagsText(part));
  if (o.deadline == MonitorTime{}) return lines;  // no reply awaited
  // Each reply set aside as the tools' trace has it, flagged on its own line.
  for (const auto& [at, aside] : o.asides)
    lines.push_back(TimestampMicros(at) + " " + rxDevice + " <- " + Hex(aside) + "   " +
                    OtherAddressText(o.request, aside) + " (latency " +
                    Millis(duration_cast<microseconds>(at - o.requestEnd)) + "); " +
                    FlagName(Flag::kOtherAddress));
  std::erase_if(replyFlags, [](const Flagged& f) { return f.flag == Flag::kOtherAddress; });
  part.flags = replyFlags;
  const uint8_t link = o.Link();
  std::string reply;
  if (link == link::kStatusNoAnswer) {
    // Nothing timely marks this moment, so the line carries the deadline as its time.
    reply = TimestampMicros(o.deadline) + " " + rxDevice + " <- nothing arrived (no answer)";
    if (!o.reply.empty()) {
      // What came, and when.
      const std::string fault = DescribeFault(o.reply, sim::ReplyLength(o.Letter()));
      reply += "   late: " + Hex(o.reply) + " (" +
               (fault.empty() ? DescribeReply(o.Letter(), o.reply) : "rejected: " + fault) +
               ") at " + TimestampMicros(o.replyAt) + ", " + Millis(o.Latency()) +
               " after the request";
    }
  } else {
    // The line is stamped with the reply's last byte, while the latency runs from the end of the
    // request to the reply's first byte, so the two times do not subtract to it.
    reply = TimestampMicros(o.replyEnd) + " " + rxDevice + " <- " + Hex(o.reply) + "   " +
            (link == link::kStatusGood ? ReplyMeaning(o) : "rejected") + " (latency " +
            Millis(o.Latency()) + ")";
  }
  lines.push_back(reply + FlagsText(part));
  return lines;
}

Record MonitorRecord(const Observed& o, const std::string& txDevice, const std::string& rxDevice) {
  Record r{"monitor"};
  const bool rx = !o.exchange && o.from == Heard::kReplies;
  r.Add("at", TimestampMicros(o.requestAt)).Add("device", rx ? rxDevice : txDevice);
  if (o.gap) r.Add("gap_us", int64_t{o.gap->count()});
  if (!o.exchange) {
    r.Add(rx ? "reply" : "request", Hex(o.request));
  } else {
    const std::string address = Text(o.request, framed::kAddress);
    // A frame cut after one address digit would pass Digits, so the length is checked too;
    // otherwise addr is left without a value.
    r.Add("addr", Digits(address) && address.size() == 2 ? Count{std::stoi(address)} : Count{})
        .Add("letter", o.request.size() > framed::kLetter ? std::string(1, o.Letter())
                                                          : "")  // a lone STX too
        .Add("request", Hex(o.request))
        .Add("meaning", DescribeRequest(o.request));
    if (o.deadline != MonitorTime{}) {
      const uint8_t link = o.Link();
      r.Add("reply", Hex(o.reply));
      if (!o.asides.empty()) {
        std::string aside;
        // Several replies set aside are run together into one hex string, and only the first one's
        // time is given.
        for (const auto& a : o.asides) aside += a.second;
        r.Add("other_reply", Hex(aside))
            .Add("other_reply_at", TimestampMicros(o.asides.front().first));
      }
      // Holds for late replies too, so a record can carry a latency although its link says no
      // answer.
      if (!o.reply.empty())
        r.Add("reply_at", TimestampMicros(o.replyAt))
            .Add("latency_us", int64_t{o.Latency().count()});
      // Meaning, code and figures need a good link, since only then are the fields known to
      // decode.
      if (link == link::kStatusGood) {
        r.Add("reply_meaning", DescribeReply(o.Letter(), o.reply));
        if (ReadsState(o.Letter())) {
          const int code = CodeOf(o.reply);
          r.Add("code", code >= 0 ? Code{static_cast<uint8_t>(code)} : Code{});
        }
        for (const link::Figure& f : FiguresOf(o.Letter()))
          r.Add(link::QuantityName(f.quantity), Amount{Hundredths(Text(o.reply, f.field))});
      }
      r.Link(link);
    }
  }
  std::string names, why;
  for (const Flagged& f : o.flags) {
    // Names and reasons keep the same order, but a reason may itself contain "; ", as one with
    // late bytes does, so why cannot be split back reliably.
    if (!names.empty()) names += ",", why += "; ";
    names += FlagName(f.flag);
    why += f.why;
  }
  return r.Add("flags", names).Add("why", why);
}

}  // namespace dravink::cli
