#include "sim/protocol.h"

#include <cstring>

#include "link/frame.h"
#include "link/line_facts.h"

namespace dravink::sim {

namespace {

namespace reply = link::reply;

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// The digits of field as a number, or -1 when one is not a digit.
int32_t Number(const uint8_t* bytes, link::Field field) {
  int32_t n = 0;
  for (int i = field.position; i < field.End(); ++i) {
    // Digits alone never give a negative value while the field fits an int32_t (nine digits do),
    // so -1 is free to mean a bad field.
    if (!IsDigit(bytes[i])) return -1;
    n = n * 10 + (bytes[i] - '0');
  }
  return n;
}

void Put(uint8_t* reply, link::Field field, int64_t value) {
  link::PutDigits(reply + field.position, field.width, value);
}

// Address digits and letter, the head of every reply.
void PutHead(uint8_t* reply, const Request& request) {
  reply[0] = link::kStx;
  Put(reply, reply::kAddress, request.address);
  reply[reply::kLetter] = static_cast<uint8_t>(request.letter);
}

void PutStatus(uint8_t* reply, char code, uint8_t nozzle) {
  reply[reply::kStatus.position] = static_cast<uint8_t>(code);
  reply[reply::kNozzle.position] = static_cast<uint8_t>('0' + nozzle);
}

// The check byte after the last field; returns the length. The shape, not
// the request's letter, gives it: a fault may answer with another shape.
uint8_t Seal(uint8_t* reply, link::Field last) {
  // End() is one past the last field, which is where the check byte goes. With End() at 6 the
  // length is 7, and the check byte at index 6 covers the five bytes 1 to 5, leaving out STX and
  // itself.
  const auto length = static_cast<uint8_t>(last.End() + 1);
  reply[length - 1] = link::CheckByte(reply + 1, length - 2u);
  return length;
}

}  // namespace

Field DigitField(char letter) {
  const link::LetterFacts* row = link::FindLetter(letter);
  return row ? row->spoiled : Field{};
}

std::optional<Request> ParseRequest(const uint8_t* frame, std::size_t length) {
  if (length < 5 || frame[0] != link::kStx) return std::nullopt;
  const uint8_t* payload = frame + 1;
  const std::size_t payloadLength = length - 2;
  if (link::CheckByte(payload, payloadLength) != frame[length - 1]) return std::nullopt;
  if (!IsDigit(payload[0]) || !IsDigit(payload[1])) return std::nullopt;
  Request request;
  request.address = static_cast<uint8_t>(Number(payload, link::request::kAddress));
  request.letter = static_cast<char>(payload[link::request::kLetter]);
  const link::LetterFacts* row = link::FindLetter(request.letter);
  if (!row || row->payload != payloadLength) return std::nullopt;

  using namespace link::request;
  const uint8_t nozzle = payload[kNozzle.position];
  if (row->fields == link::RequestFields::kNozzle)
    request.nozzle = static_cast<uint8_t>(nozzle - '0');
  if (row->fields == link::RequestFields::kDose) {
    request.nozzle = static_cast<uint8_t>(nozzle - '0');
    const int32_t amount = Number(payload, kDose);
    const int32_t price = Number(payload, kPrice);
    request.fieldsValid = IsDigit(nozzle) && payload[kDoseSeparator] == ';' &&
                          payload[kPriceSeparator] == ';' && amount >= 0 && price >= 0;
    if (request.fieldsValid) {
      request.amount = amount;
      request.price = price;
    }
  }
  return request;
}

uint8_t WriteStatusReply(uint8_t* reply, const Request& request, Status status) {
  PutHead(reply, request);
  PutStatus(reply, status.code, status.nozzle);
  return Seal(reply, reply::kNozzle);
}

uint8_t WriteCounterReply(uint8_t* reply, const Request& request, Status status, int64_t counter) {
  PutHead(reply, request);
  PutStatus(reply, status.code, status.nozzle);
  Put(reply, reply::kCounter, counter);
  return Seal(reply, reply::kCounter);
}

uint8_t WriteResultReply(uint8_t* reply, const Request& request, Status status, uint8_t nozzle,
                         int64_t money, int64_t volume, int32_t price) {
  PutHead(reply, request);
  PutStatus(reply, status.code, nozzle);
  Put(reply, reply::kResultMoney, money);
  reply[reply::kResultVolumeSeparator] = ';';
  Put(reply, reply::kResultVolume, volume);
  reply[reply::kResultPriceSeparator] = ';';
  Put(reply, reply::kResultPrice, price);
  return Seal(reply, reply::kResultPrice);
}

uint8_t WriteTotalReply(uint8_t* reply, const Request& request, int64_t total) {
  PutHead(reply, request);
  // Undoes the subtraction in ParseRequest, so the byte asked for comes back unchanged even when
  // it is no digit: 'A' (65) parses to 17 and goes out as 65.
  reply[reply::kTotalNozzle.position] = static_cast<uint8_t>('0' + request.nozzle);
  reply[reply::kTotalSeparator] = ';';
  Put(reply, reply::kTotal, total);
  return Seal(reply, reply::kTotal);
}

bool FrameReader::Push(uint8_t byte) {
  if (length_ == 0 && byte != link::kStx) return false;
  buffer_[length_++] = byte;  // Examine decides before the buffer is full
  return Next();
}

bool FrameReader::Next() {
  // Ends because each Resync drops at least one byte.
  while (length_ > 0) {
    const int examined = Examine();
    if (examined == 0) return false;
    if (examined < 0) {
      Resync();
      continue;
    }
    frameLength_ = static_cast<std::size_t>(examined);
    // The copy keeps Frame() intact while later bytes move up and new ones arrive; the next
    // complete frame overwrites it.
    std::memcpy(frame_, buffer_, frameLength_);
    length_ -= frameLength_;
    std::memmove(buffer_, buffer_ + frameLength_, length_);
    return true;
  }
  return false;
}

bool FrameReader::Flush() {
  if (length_ == 0) return false;
  // Gives up the first buffered byte, or an unfinished frame would take the start of the next one
  // as its own rest.
  Resync();
  return Next();
}

int FrameReader::Examine() const {
  namespace framed = link::framed;
  // The address digits as they come, then the letter gives the length.
  for (std::size_t i = framed::kAddress.position; i < framed::kAddress.End(); ++i)
    if (length_ > i && !IsDigit(buffer_[i])) return -1;
  if (length_ <= framed::kLetter) return 0;
  const uint8_t payload = PayloadLength(static_cast<char>(buffer_[framed::kLetter]));
  if (payload == 0) return -1;
  const std::size_t total = payload + 2u;
  if (length_ < total) return 0;
  return link::CheckByte(buffer_ + 1, payload) == buffer_[total - 1] ? static_cast<int>(total) : -1;
}

void FrameReader::Resync() {
  // Starting at 1 gives up the present start even if it is an STX. Needs a non-empty buffer, which
  // both callers check. Without another STX, from reaches length_ and the buffer empties.
  std::size_t from = 1;
  while (from < length_ && buffer_[from] != link::kStx) ++from;
  std::memmove(buffer_, buffer_ + from, length_ - from);
  length_ -= from;
}

}  // namespace dravink::sim
