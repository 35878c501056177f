#include "sim/replay.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dravink::sim {

namespace {

using std::chrono::microseconds;

bool IsDigits(std::string_view text) {
  // Refusing empty text makes TimeOf reject a point with no decimals after it.
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Callers check the digits first and pass at most six, so the value fits an int.
int Number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, so that a leap day falls at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March is month 0 and February 11. The division gives the days before the month: 0 for March,
  // 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, 146097 days. For 1970-01-01 the era is 4 and doe 135080, and 584388 +
  // 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

// "2026-12-18T21:45:40.123Z" (any number of decimals): microseconds since
// the epoch; none when the word is not such a time.
std::optional<microseconds> TimeOfWord(std::string_view word) {
  if (word.size() < 20 || word.back() != 'Z' || word[4] != '-' || word[7] != '-' ||
      word[10] != 'T' || word[13] != ':' || word[16] != ':')
    return std::nullopt;
  const std::string_view parts[] = {word.substr(0, 4),  word.substr(5, 2),  word.substr(8, 2),
                                    word.substr(11, 2), word.substr(14, 2), word.substr(17, 2)};
  for (std::string_view p : parts)
    if (!IsDigits(p)) return std::nullopt;
  int64_t fraction = 0;
  const std::string_view rest = word.substr(19, word.size() - 20);
  if (!rest.empty()) {
    if (rest[0] != '.' || !IsDigits(rest.substr(1))) return std::nullopt;
    const std::string_view digits = rest.substr(1, 6);
    fraction = Number(digits);
    for (std::size_t i = digits.size(); i < 6; ++i) fraction *= 10;
  }
  const int64_t days = DaysFromCivil(Number(parts[0]), Number(parts[1]), Number(parts[2]));
  const int64_t seconds =
      days * 86400 + Number(parts[3]) * 3600 + Number(parts[4]) * 60 + Number(parts[5]);
  return microseconds(seconds * 1'000'000 + fraction);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hex bytes at the start of text, one space between them (the monitor ends
// its late bytes with ';'); text is left at what follows them.
std::string TakeHex(std::string_view& text) {
  std::string bytes;
  // A pair counts only when no third hex digit follows, so a longer run such as "ABC" is not taken
  // for a byte.
  while (text.size() >= 2 && HexDigit(text[0]) >= 0 && HexDigit(text[1]) >= 0 &&
         (text.size() == 2 || HexDigit(text[2]) < 0)) {
    bytes += static_cast<char>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
    const bool more = text.size() > 2 && text[2] == ' ';
    text.remove_prefix(more ? 3 : 2);
    if (!more) break;
  }
  return bytes;
}

// The milliseconds after marker in text ("(latency 6.250 ms)").
std::optional<microseconds> MillisAfter(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string number(text.substr(at + marker.size(), 24));
  char* end = nullptr;
  const double ms = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || std::string_view(end).substr(0, 3) != " ms") return std::nullopt;
  // No latency a trace can mean is beyond a day: "nan ms" or "1e300 ms" is none.
  if (!(std::fabs(ms) <= 86'400'000)) return std::nullopt;
  return microseconds(static_cast<int64_t>(ms * 1000 + 0.5));
}

// rest is a view into the line searched, so it is good only as long as the recording's text.
struct Arrow {
  bool request = false;
  std::string_view rest;  // after the arrow and its space
};

// "-> " or "<- " at the start or after a space: the frame lines of all
// three formats ("TIME DEVICE -> ", "DEVICE: -> ", "-> ").
std::optional<Arrow> FindArrow(std::string_view line) {
  for (std::size_t p = 0; p + 3 <= line.size(); ++p) {
    if (p > 0 && line[p - 1] != ' ') continue;
    const std::string_view arrow = line.substr(p, 3);
    if (arrow == "-> " || arrow == "<- ") return Arrow{arrow[0] == '-', line.substr(p + 3)};
  }
  return std::nullopt;
}

}  // namespace

std::string HexBytes(std::string_view bytes) {
  std::string out;
  // Room for a space, two digits and the terminating zero. The cast to uint8_t below keeps a
  // negative char from printing as more than two digits.
  char byte[4];
  for (const char c : bytes) {
    std::snprintf(byte, sizeof byte, out.empty() ? "%02X" : " %02X", static_cast<uint8_t>(c));
    out += byte;
  }
  return out;
}

std::optional<microseconds> TraceTime(std::string_view word) {
  return TimeOfWord(word);
}

namespace {

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "a reply of address 01 while 03 was asked": a reply that the tools' port
// manager or the monitor set aside, not this exchange's own.
bool SetAside(std::string_view words) {
  return words.starts_with("a reply of address ") || words.find("other-address") != words.npos;
}

// The reply line's words, after those of a reply set aside before it.
std::string Words(const RecordedExchange& e, std::string_view words) {
  return e.otherAddress ? e.replyWords + "; " + std::string(words) : std::string(words);
}

}  // namespace

std::optional<RecordedExchange> RecordingReader::Line(std::string_view line) {
  ++number_;
  head_.clear();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::optional<Arrow> arrow = FindArrow(line);
  const std::size_t space = line.find(' ');
  const std::optional<microseconds> at = TimeOfWord(line.substr(0, space));
  if (!arrow) {
    const std::string_view rest = at ? line.substr(space + 1) : line;
    if (rest.starts_with("run of ")) head_ = rest;
    return std::nullopt;
  }
  std::string_view rest = arrow->rest;
  if (arrow->request) {
    std::string bytes = TakeHex(rest);
    // The monitor's bytes between frames are no request (a request may come
    // without words).
    if (bytes.empty() || Trimmed(rest).starts_with("between-frames")) return std::nullopt;
    std::optional<RecordedExchange> ended = std::move(pending_);
    pending_.emplace();
    RecordedExchange& e = *pending_;
    e.request = std::move(bytes);
    e.line = number_;
    e.at = at;
    // Between the time and the arrow: the device ("DEVICE: " on the screen).
    const std::size_t from = at ? space + 1 : 0;
    const std::size_t to = static_cast<std::size_t>(arrow->rest.data() - line.data()) - 3;
    std::string_view device = Trimmed(line.substr(from, to > from ? to - from : 0));
    if (device.ends_with(':')) device.remove_suffix(1);
    e.device = device;
    e.requestWords = Trimmed(rest);
    return ended;
  }
  if (!pending_) return std::nullopt;  // a reply without a request
  RecordedExchange& e = *pending_;
  if (rest.starts_with("nothing") || rest.starts_with("(no bytes)")) {
    if (const std::size_t late = rest.find("late: "); late != std::string_view::npos) {
      std::string_view bytes = rest.substr(late + 6);
      e.reply = TakeHex(bytes);
      e.afterTimeout = true;
      if (const auto after = MillisAfter(rest, "came late, after ")) e.latency = *after;
    }
    e.replyWords = Words(e, Trimmed(rest));
  } else {
    std::string bytes = TakeHex(rest);
    if (SetAside(Trimmed(rest))) {
      // Another address's reply; this exchange's own outcome follows. The
      // first one's time is when the line began to carry something.
      if (!e.otherAddress) {
        e.otherAddress.emplace();
        if (const auto latency = MillisAfter(rest, "(latency "))
          e.otherLatency = *latency;
        else if (at && e.at && *at > *e.at)
          e.otherLatency = *at - *e.at;
        e.replyWords = Trimmed(rest);
      }
      *e.otherAddress += bytes;
      return std::nullopt;
    }
    e.reply = std::move(bytes);
    if (const auto latency = MillisAfter(rest, "(latency "))
      e.latency = *latency;
    else if (at && e.at && *at > *e.at)
      e.latency = *at - *e.at;
    e.replyWords = Words(e, Trimmed(rest));
  }
  std::optional<RecordedExchange> ended = std::move(pending_);
  pending_.reset();
  return ended;
}

std::optional<RecordedExchange> RecordingReader::Finish() {
  std::optional<RecordedExchange> ended = std::move(pending_);
  pending_.reset();
  return ended;
}

namespace {

// What the line carried for a request whose host set a reply of another
// address aside: that reply first, then what came for the request itself
// (bytes after the host's time-out stay away, as the host saw them).
RecordedExchange Carried(RecordedExchange e) {
  if (!e.otherAddress) return e;
  std::string carried = *e.otherAddress;
  if (e.reply && !e.afterTimeout) carried += *e.reply;
  e.reply = std::move(carried);
  e.afterTimeout = false;
  e.latency = e.otherLatency;
  return e;
}

}  // namespace

std::vector<RecordedExchange> ParseRecording(std::string_view text) {
  std::vector<RecordedExchange> exchanges;
  RecordingReader reader;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (auto e = reader.Line(text.substr(0, end))) exchanges.push_back(Carried(std::move(*e)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  if (auto e = reader.Finish()) exchanges.push_back(Carried(std::move(*e)));
  return exchanges;
}

ReplayPlayer::ReplayPlayer(std::vector<RecordedExchange> recording, bool timing)
    : recording_(std::move(recording)), timing_(timing) {}

ReplayPlayer::Reply ReplayPlayer::Take(std::string_view request) {
  if (Exhausted()) {
    ++extra_;
    differences_.push_back("request " + std::to_string(recording_.size() + extra_) +
                           ": beyond the recording: received " + HexBytes(request));
    return {};
  }
  const RecordedExchange& e = recording_[next_++];
  if (request != e.request) {
    ++mismatched_;
    differences_.push_back("request " + std::to_string(next_) + " (line " + std::to_string(e.line) +
                           "): recorded " + HexBytes(e.request) + ", received " +
                           HexBytes(request));
  }
  Reply reply;
  // Bytes that came after the host gave up are silence unless the timing is
  // kept: only then do they come too late again.
  if (e.reply && (!e.afterTimeout || timing_)) reply.bytes = *e.reply;
  if (timing_) reply.after = e.latency;
  return reply;
}

void ReplayPlayer::Finish() {
  if (Exhausted()) return;
  const std::size_t missing = missing_ = recording_.size() - next_;
  differences_.push_back(std::to_string(missing) + " recorded request" + (missing == 1 ? "" : "s") +
                         " never came, from request " + std::to_string(next_ + 1) + " (line " +
                         std::to_string(recording_[next_].line) +
                         "): " + HexBytes(recording_[next_].request));
  next_ = recording_.size();
}

}  // namespace dravink::sim
