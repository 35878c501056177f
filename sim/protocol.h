// The dispenser's side of the line protocol: which requests exist, how long
// they and their replies are, parsing a request frame and writing replies.
// Framing itself (STX, XOR check byte) is link/frame.h, shared with the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/line_facts.h"

namespace dravink::sim {

inline constexpr std::size_t kMaxRequest = link::kMaxRequestFrame;
inline constexpr std::size_t kMaxReply = link::kMaxReplyFrame;

inline constexpr uint8_t kNozzles = 6;

// The letters' lengths and the fields' places (STX at 0 in a reply).
using link::Field;
using link::PayloadLength;
using link::PutDigits;
using link::ReplyLength;

// The field that a letters-in-a-field fault spoils: the running counter of
// L and R, the volume of T (the last field the driver reads), the total of C.
Field DigitField(char letter);

struct Request {
  uint8_t address = 0;  // 0..99
  char letter = 0;
  // C, V, M: the nozzle digit's value, as sent (may be outside 1..6).
  uint8_t nozzle = 0;
  // V, M: dose and price in hundredths; fieldsValid is false when the
  // separators or digits are not in place.
  bool fieldsValid = false;
  int32_t amount = 0;
  int32_t price = 0;
};

// A whole frame (STX, payload, check byte) as a dispenser reads it. Nothing
// when it is not a request that a dispenser answers: no STX, a wrong check
// byte, an address that is not two digits, an unknown letter, or a payload
// length other than the letter's.
std::optional<Request> ParseRequest(const uint8_t* frame, std::size_t length);

// What a reply reports of the dispenser's state.
struct Status {
  char code = '1';     // status character '1'..'9'
  uint8_t nozzle = 0;  // sent as '0' + nozzle
  bool operator==(const Status&) const = default;
};

// Reply writers. Each writes the whole frame into reply (at least kMaxReply
// bytes), check byte included, and returns its length. Every reply opens
// with the address digits and the request letter; the fields the driver
// does not examine are documented in README.md.

// S, N, G, B, V, M: address, letter, status character, nozzle digit.
uint8_t WriteStatusReply(uint8_t* reply, const Request& request, Status status);
// L, R: address, letter, status, nozzle, the counter in eight digits (the
// driver reads the last six).
uint8_t WriteCounterReply(uint8_t* reply, const Request& request, Status status, int64_t counter);
// T: address, letter, status, nozzle of the fuelling, money in eight digits,
// ';', volume in six, ';', price in four.
uint8_t WriteResultReply(uint8_t* reply, const Request& request, Status status, uint8_t nozzle,
                         int64_t money, int64_t volume, int32_t price);
// C: address, letter, the nozzle digit asked for, ';', the total in nine.
uint8_t WriteTotalReply(uint8_t* reply, const Request& request, int64_t total);

// Cuts frames out of a byte stream (a serial line): it waits for STX, reads
// the address and the letter, then the letter's payload and the check byte.
// Garbage, an unknown letter or a wrong check byte drops the STX it began
// with and the search resumes from the byte after it.
class FrameReader {
 public:
  // Takes one byte; true when a frame is complete, which Frame() then holds.
  // Bytes after it stay buffered: call Next() until it is false.
  bool Push(uint8_t byte);
  bool Next();
  // The line went quiet in the middle of a frame: what is buffered is not
  // that frame, but a frame may begin inside it. True as Push.
  bool Flush();

  const uint8_t* Frame() const { return frame_; }
  std::size_t FrameLength() const { return frameLength_; }
  bool Partial() const { return length_ != 0; }

 private:
  // The frame length when the buffer starts with a whole frame, 0 when more
  // bytes are needed, -1 when the buffered start is not a frame.
  int Examine() const;
  void Resync();

  uint8_t buffer_[kMaxRequest] = {};
  std::size_t length_ = 0;
  uint8_t frame_[kMaxRequest] = {};
  std::size_t frameLength_ = 0;
};

}  // namespace dravink::sim
