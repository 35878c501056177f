#include "sim/replay.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace dravink::sim {

namespace {

using std::chrono::microseconds;

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

int Number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "2026-12-18T21:45:40.123Z" (any number of decimals): microseconds since
// the epoch; none when the word is not such a time.
std::optional<microseconds> TimeOf(std::string_view word) {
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
  return microseconds(static_cast<int64_t>(ms * 1000 + 0.5));
}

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
  char byte[4];
  for (const char c : bytes) {
    std::snprintf(byte, sizeof byte, out.empty() ? "%02X" : " %02X", static_cast<uint8_t>(c));
    out += byte;
  }
  return out;
}

std::vector<RecordedExchange> ParseRecording(std::string_view text) {
  std::vector<RecordedExchange> exchanges;
  std::optional<RecordedExchange> pending;
  std::optional<microseconds> requestTime;
  std::optional<std::string> aside;  // replies of other addresses, set aside
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<Arrow> arrow = FindArrow(line);
    if (!arrow) continue;
    const std::optional<microseconds> at = TimeOf(line.substr(0, line.find(' ')));
    std::string_view rest = arrow->rest;
    if (arrow->request) {
      std::string bytes = TakeHex(rest);
      // The monitor's bytes between frames are no request.
      if (bytes.empty() || rest.find("between-frames") == rest.find_first_not_of(' ')) continue;
      if (pending) {
        if (aside) pending->reply = *aside;
        exchanges.push_back(*pending);
      }
      aside.reset();
      pending.emplace();
      pending->request = std::move(bytes);
      pending->line = number;
      requestTime = at;
      continue;
    }
    if (!pending) continue;  // a reply without a request
    // A reply of another address that the host set aside (its wait went on):
    // the line carried it first, whatever came after it.
    if (std::string_view after = rest;
        !TakeHex(after).empty() &&
        after.find("a reply of address ") == after.find_first_not_of(' ')) {
      if (!aside) {
        aside.emplace();
        if (const auto latency = MillisAfter(after, "(latency "))
          pending->latency = *latency;
        else if (at && requestTime && *at > *requestTime)
          pending->latency = *at - *requestTime;
      }
      *aside += TakeHex(rest);
      continue;
    }
    if (aside) {
      // Its time is the first's; bytes after the host's time-out stay away.
      if (!rest.starts_with("nothing")) *aside += TakeHex(rest);
      pending->reply = *aside;
    } else if (rest.starts_with("nothing") || rest.starts_with("(no bytes)")) {
      if (const std::size_t late = rest.find("late: "); late != std::string_view::npos) {
        std::string_view bytes = rest.substr(late + 6);
        pending->reply = TakeHex(bytes);
        pending->afterTimeout = true;
        if (const auto after = MillisAfter(rest, "came late, after ")) pending->latency = *after;
      }
    } else {
      pending->reply = TakeHex(rest);
      if (const auto latency = MillisAfter(rest, "(latency "))
        pending->latency = *latency;
      else if (at && requestTime && *at > *requestTime)
        pending->latency = *at - *requestTime;
    }
    exchanges.push_back(*pending);
    pending.reset();
    aside.reset();
  }
  if (pending) {
    if (aside) pending->reply = *aside;
    exchanges.push_back(*pending);
  }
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
  if (request != e.request)
    differences_.push_back("request " + std::to_string(next_) + " (line " + std::to_string(e.line) +
                           "): recorded " + HexBytes(e.request) + ", received " +
                           HexBytes(request));
  Reply reply;
  // Bytes that came after the host gave up are silence unless the timing is
  // kept: only then do they come too late again.
  if (e.reply && (!e.afterTimeout || timing_)) reply.bytes = *e.reply;
  if (timing_) reply.after = e.latency;
  return reply;
}

void ReplayPlayer::Finish() {
  if (Exhausted()) return;
  const std::size_t missing = recording_.size() - next_;
  differences_.push_back(std::to_string(missing) + " recorded request" + (missing == 1 ? "" : "s") +
                         " never came, from request " + std::to_string(next_ + 1) + " (line " +
                         std::to_string(recording_[next_].line) +
                         "): " + HexBytes(recording_[next_].request));
  next_ = recording_.size();
}

}  // namespace dravink::sim
