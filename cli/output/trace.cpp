#include "cli/output/trace.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "link/frame.h"
#include "link/line_facts.h"
#include "ports/channel_book.h"
#include "sim/replay.h"

namespace dravink::cli {

namespace {

namespace reply = link::reply;

// Gives "?" when the bytes end before the field does, so a truncated frame can still be described.
std::string Field(std::string_view bytes, link::Field field) {
  if (bytes.size() < field.End()) return "?";
  return std::string(bytes.substr(field.position, field.width));
}

// The last two digits are the decimals, and leading zeros go except one before the point: "001250"
// gives "12.50", "000005" gives "0.05".
std::string Amount(std::string_view bytes, link::Field field) {
  std::string digits = Field(bytes, field);
  // With fewer than three digits there would be no place for a digit before the point. The "?" of
  // a missing field ends here too.
  if (digits.size() < 3 || digits.find_first_not_of("0123456789") != std::string::npos)
    return "\"" + digits + "\" (not digits)";
  const std::size_t point = digits.size() - 2;
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos || first >= point) first = point - 1;
  return digits.substr(first, point - first) + "." + digits.substr(point);
}

}  // namespace

// As a recording is read back.
std::string Hex(std::string_view bytes) {
  return sim::HexBytes(bytes);
}

std::string DescribeRequest(std::string_view frame) {
  if (frame.size() < 5) return "frame too short";
  // The payload, between STX and the check byte.
  const std::string_view payload = frame.substr(1, frame.size() - 2);
  const std::string address = Field(payload, link::request::kAddress);
  const char letter = payload[link::request::kLetter];
  const link::LetterFacts* row = link::FindLetter(letter);
  std::string what;
  // Appended piece by piece: GCC 12 warns (-Wrestrict) on a chain of + here.
  if (row && row->meaning)
    what = row->meaning;
  else
    what.append("request '").append(1, letter).append("'");
  what.append(", address ").append(address);
  using namespace link::request;
  if (row && payload.size() == row->payload) {
    if (row->fields == link::RequestFields::kDose) {
      what.append(", nozzle ").append(Field(payload, kNozzle));
      what.append(", dose ")
          .append(Amount(payload, kDose))
          .append(", price ")
          .append(Amount(payload, kPrice));
    } else if (row->fields == link::RequestFields::kNozzle) {
      what += ", nozzle " + Field(payload, kNozzle);
    }
  }
  return what;
}

std::string DescribeReply(char letter, std::string_view bytes) {
  const link::LetterFacts* row = link::FindLetter(letter);
  switch (row ? row->reads : link::ReplyReads::kNothing) {
    case link::ReplyReads::kState:
      return "status " + Field(bytes, reply::kStatus) + ", nozzle " + Field(bytes, reply::kNozzle);
    case link::ReplyReads::kFigures: {
      std::string what;
      for (const link::Figure& f : row->figures) {
        if (f.quantity == link::Quantity::kNone) continue;
        if (!what.empty()) what += ", ";
        what.append(link::QuantityName(f.quantity)).append(" ").append(Amount(bytes, f.field));
      }
      return what;
    }
    case link::ReplyReads::kNothing:
      break;
  }
  return "acknowledged";
}

// Tests length, first byte and check byte in that order and names only the first that fails, so
// the later tests can rely on the length.
std::string DescribeFault(std::string_view reply, std::size_t expected) {
  char text[64];
  if (reply.size() != expected) {
    std::snprintf(text, sizeof text, "%zu of %zu bytes", reply.size(), expected);
  } else if (reply.empty() || static_cast<uint8_t>(reply[0]) != link::kStx) {
    // The string made by Hex lives until the end of this statement, so its c_str() is still valid
    // while snprintf reads it.
    std::snprintf(text, sizeof text, "first byte %s, not STX 02",
                  reply.empty() ? "missing" : Hex(reply.substr(0, 1)).c_str());
  } else {
    const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data());
    // The check byte covers what lies between STX and itself, so five bytes are checked over the
    // middle three. Below three bytes nothing lies between, and for a single byte the subtraction
    // would wrap around.
    const uint8_t want = reply.size() < 3 ? 0 : link::CheckByte(bytes + 1, reply.size() - 2);
    const uint8_t got = bytes[reply.size() - 1];
    if (got == want) return {};
    std::snprintf(text, sizeof text, "check byte received %02X, expected %02X", got, want);
  }
  return text;
}

namespace {

// digits decimals of a second: 3 for milliseconds, 6 for microseconds.
std::string Utc(std::chrono::system_clock::time_point at, int digits) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() %
      1000000;
  if (micros < 0) micros += 1000000;
  std::tm utc{};
#ifdef _WIN32
  ::gmtime_s(&utc, &seconds);
#else
  ::gmtime_r(&seconds, &utc);
#endif
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  char text[48];
  // The width of the fraction comes from digits and is padded with zeros: 5042 microseconds print
  // as "005" with 3 digits and as "005042" with 6.
  std::snprintf(text, sizeof text, "%s.%0*dZ", date, digits,
                static_cast<int>(digits == 3 ? micros / 1000 : micros));
  return text;
}

}  // namespace

std::string Timestamp() {
  return Utc(std::chrono::system_clock::now(), 3);
}

std::string TimestampMicros(std::chrono::system_clock::time_point at) {
  return Utc(at, 6);
}

std::string RunHead(const std::string& commandLine, const std::string& devices) {
  return Timestamp() + " run of dravink " DRAVINK_VERSION ": " + commandLine +
         "; devices: " + devices;
}

// Screen and log are independent and either may be null. The device callback runs while the caller
// holds lock_.
void TracingPortManager::Emit(int32_t channel, const std::string& line) {
  const std::string device =
      to_.device ? to_.device(channel) : "channel " + std::to_string(channel);
  if (to_.screen) *to_.screen << (to_.deviceOnScreen ? device + ": " : "") << line << "\n";
  if (to_.log) {
    // Flushed line by line: the log stays whole up to a crash or a pulled plug.
    *to_.log << Timestamp() << " " << device << " " << line << std::endl;
  }
}

// Used without lock_, since each thread sees only its own copy.
thread_local TracingPortManager::Running TracingPortManager::running_;

TracingPortManager::TracingPortManager(link::PortManager& inner, TraceTo to)
    : WrappedPortManager(inner),
      waits_(to.waits ? to.waits : dynamic_cast<ports::ReplyWaits*>(&inner)),
      to_(std::move(to)) {
  if (waits_)
    waits_->WatchSetAside(
        [this](int32_t channel, const std::vector<uint8_t>& reply) { SetAside(channel, reply); });
}

TracingPortManager::~TracingPortManager() {
  if (waits_) waits_->WatchSetAside({});
}

// "<- 02 30 31 53 32 32 52   a reply of address 01 while 03 was asked"
void TracingPortManager::SetAside(int32_t channel, const std::vector<uint8_t>& reply) {
  const std::string bytes(reply.begin(), reply.end());
  const std::string& request = running_.request;
  const std::string line = "<- " + Hex(bytes) + "   a reply of address " +
                           Field(bytes, link::framed::kAddress) + " while " +
                           Field(request, link::framed::kAddress) + " was asked";
  platform::MutexGuard lock(lock_);
  Emit(channel, line);
}

// Keeps the caller's validator and installs Validate in its place, with this object as its data,
// so the object must outlive the inner manager's use of it. Storing comes first so that Validate
// finds the validator from the first reply on.
void TracingPortManager::SetReplyCheck(int32_t channel, link::ReplyValidator validator) {
  {
    platform::MutexGuard lock(lock_);
    validators_[channel] = validator;
  }
  inner_.SetReplyCheck(channel, {&TracingPortManager::Validate, this});
}

void TracingPortManager::OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                                  int32_t d) {
  const std::string what =
      "open channel " + std::to_string(channel) + " at " + std::to_string(speed) + " bit/s";
  {
    // Printed before the attempt, and unlocked before the inner call, so a slow open does not hold
    // up the trace of other lines.
    platform::MutexGuard lock(lock_);
    Emit(channel, what);
  }
  try {
    inner_.OpenPort(channel, a, speed, b, c, d);
  } catch (const std::exception& e) {
    platform::MutexGuard lock(lock_);
    Emit(channel, what + " failed: " + e.what());
    throw;
  }
}

link::TransferRequest TracingPortManager::MakeRequest(int32_t channel, int32_t channel2,
                                                      const uint8_t* frame, int32_t frameLength,
                                                      uint8_t* buffer, int32_t replyLength,
                                                      int32_t a, int32_t b) {
  // A positive frameLength marks the sending half of an exchange, anything else the receiving
  // half. The frame is copied because Transfer and Validate need it later.
  if (frameLength > 0) {
    running_.request.assign(reinterpret_cast<const char*>(frame),
                            static_cast<std::size_t>(frameLength));
    running_.sendChannel = channel;
  } else {
    running_.receiveChannel = channel;
  }
  return inner_.MakeRequest(channel, channel2, frame, frameLength, buffer, replyLength, a, b);
}

int32_t TracingPortManager::Transfer(const link::TransferRequest* requests, int32_t count) {
  {
    platform::MutexGuard lock(lock_);
    Emit(running_.sendChannel,
         "-> " + Hex(running_.request) + "   " + DescribeRequest(running_.request));
  }
  // Cleared before each transfer and set by Validate, so afterwards it tells whether a reply was
  // checked.
  running_.replied = false;
  // lock_ must be free here: Validate takes it on this same thread during the call.
  const int32_t result = inner_.Transfer(requests, count);
  platform::MutexGuard lock(lock_);
  // A failed transfer gets its own line. A result of 0 without a call of Validate means that
  // nothing came; otherwise Validate has already printed the reply.
  if (result != 0) {
    Emit(running_.receiveChannel,
         "<- nothing: the transfer failed (" + std::to_string(result) + ")");
  } else if (!running_.replied) {
    Emit(running_.receiveChannel, "<- nothing arrived (no answer)");
  }
  return result;
}

bool TracingPortManager::Validate(void* data, uint8_t channel, const uint8_t* reply,
                                  int32_t ignored, const uint8_t& received,
                                  const uint8_t& expected) {
  auto& self = *static_cast<TracingPortManager*>(data);
  link::ReplyValidator inner;
  char letter;
  {
    platform::MutexGuard lock(self.lock_);
    inner = self.validators_[channel];
  }
  letter = running_.request.size() > link::framed::kLetter ? running_.request[link::framed::kLetter]
                                                           : '?';
  const bool accepted = inner.code ? inner(channel, reply, ignored, received, expected) : true;
  const std::string_view bytes(reinterpret_cast<const char*>(reply), received);
  std::string what;
  if (accepted) {
    what = DescribeReply(letter, bytes);
  } else {
    const std::string fault = DescribeFault(bytes, expected);
    what = "rejected: " + (fault.empty() ? "by the driver's check" : fault);
  }
  running_.replied = true;
  platform::MutexGuard lock(self.lock_);
  self.Emit(channel,
            "<- " + (bytes.empty() ? std::string("(no bytes)") : Hex(bytes)) + "   " + what);
  return accepted;
}

}  // namespace dravink::cli
