#include "sim/protocol.h"

#include <cstring>

#include "link/frame.h"

namespace dravink::sim {

namespace {

struct Letter {
  char letter;
  uint8_t payload;
  uint8_t reply;
};
constexpr Letter kLetters[] = {
    {'S', 3, 7},  {'N', 3, 7},  {'G', 3, 7},  {'B', 3, 7},  {'V', 16, 7},
    {'M', 16, 7}, {'L', 3, 15}, {'R', 3, 15}, {'T', 3, 27}, {'C', 4, 16},
};

const Letter* Find(char letter) {
  for (const Letter& l : kLetters)
    if (l.letter == letter) return &l;
  return nullptr;
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Digits [at, at + width) as a number, or -1 when one is not a digit.
int32_t Number(const uint8_t* at, int width) {
  int32_t n = 0;
  for (int i = 0; i < width; ++i) {
    if (!IsDigit(at[i])) return -1;
    n = n * 10 + (at[i] - '0');
  }
  return n;
}

// Address digits and letter, the head of every reply.
void PutHead(uint8_t* reply, const Request& request) {
  reply[0] = link::kStx;
  reply[1] = static_cast<uint8_t>('0' + request.address / 10);
  reply[2] = static_cast<uint8_t>('0' + request.address % 10);
  reply[3] = static_cast<uint8_t>(request.letter);
}

void PutStatus(uint8_t* at, Status status) {
  at[0] = static_cast<uint8_t>(status.code);
  at[1] = static_cast<uint8_t>('0' + status.nozzle);
}

uint8_t Seal(uint8_t* reply, uint8_t length) {
  reply[length - 1] = link::CheckByte(reply + 1, length - 2u);
  return length;
}

}  // namespace

uint8_t PayloadLength(char letter) {
  const Letter* l = Find(letter);
  return l ? l->payload : 0;
}

uint8_t ReplyLength(char letter) {
  const Letter* l = Find(letter);
  return l ? l->reply : 0;
}

Field DigitField(char letter) {
  switch (letter) {
    case 'L':
    case 'R':
      return {8, 6};
    case 'T':
      return {15, 6};
    case 'C':
      return {6, 9};
    default:
      return {};
  }
}

std::optional<Request> ParseRequest(const uint8_t* frame, std::size_t length) {
  if (length < 5 || frame[0] != link::kStx) return std::nullopt;
  const uint8_t* payload = frame + 1;
  const std::size_t payloadLength = length - 2;
  if (link::CheckByte(payload, payloadLength) != frame[length - 1]) return std::nullopt;
  if (!IsDigit(payload[0]) || !IsDigit(payload[1])) return std::nullopt;
  Request request;
  request.address = static_cast<uint8_t>((payload[0] - '0') * 10 + (payload[1] - '0'));
  request.letter = static_cast<char>(payload[2]);
  if (PayloadLength(request.letter) != payloadLength) return std::nullopt;

  if (request.letter == 'C') request.nozzle = static_cast<uint8_t>(payload[3] - '0');
  if (request.letter == 'V' || request.letter == 'M') {
    // "aaXn;dddddd;pppp"
    request.nozzle = static_cast<uint8_t>(payload[3] - '0');
    const int32_t amount = Number(payload + 5, 6);
    const int32_t price = Number(payload + 12, 4);
    request.fieldsValid =
        IsDigit(payload[3]) && payload[4] == ';' && payload[11] == ';' && amount >= 0 && price >= 0;
    if (request.fieldsValid) {
      request.amount = amount;
      request.price = price;
    }
  }
  return request;
}

void PutDigits(uint8_t* at, uint8_t width, int64_t value) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  }
}

uint8_t WriteStatusReply(uint8_t* reply, const Request& request, Status status) {
  PutHead(reply, request);
  PutStatus(reply + 4, status);
  return Seal(reply, 7);
}

uint8_t WriteCounterReply(uint8_t* reply, const Request& request, Status status, int64_t counter) {
  PutHead(reply, request);
  PutStatus(reply + 4, status);
  PutDigits(reply + 6, 8, counter);
  return Seal(reply, 15);
}

uint8_t WriteResultReply(uint8_t* reply, const Request& request, Status status, uint8_t nozzle,
                         int64_t money, int64_t volume, int32_t price) {
  PutHead(reply, request);
  reply[4] = static_cast<uint8_t>(status.code);
  reply[5] = static_cast<uint8_t>('0' + nozzle);
  PutDigits(reply + 6, 8, money);
  reply[14] = ';';
  PutDigits(reply + 15, 6, volume);
  reply[21] = ';';
  PutDigits(reply + 22, 4, price);
  return Seal(reply, 27);
}

uint8_t WriteTotalReply(uint8_t* reply, const Request& request, int64_t total) {
  PutHead(reply, request);
  reply[4] = static_cast<uint8_t>('0' + request.nozzle);
  reply[5] = ';';
  PutDigits(reply + 6, 9, total);
  return Seal(reply, 16);
}

bool FrameReader::Push(uint8_t byte) {
  if (length_ == 0 && byte != link::kStx) return false;
  buffer_[length_++] = byte;  // Examine decides before the buffer is full
  return Next();
}

bool FrameReader::Next() {
  while (length_ > 0) {
    const int examined = Examine();
    if (examined == 0) return false;
    if (examined < 0) {
      Resync();
      continue;
    }
    frameLength_ = static_cast<std::size_t>(examined);
    std::memcpy(frame_, buffer_, frameLength_);
    length_ -= frameLength_;
    std::memmove(buffer_, buffer_ + frameLength_, length_);
    return true;
  }
  return false;
}

bool FrameReader::Flush() {
  if (length_ == 0) return false;
  Resync();
  return Next();
}

int FrameReader::Examine() const {
  if (length_ >= 2 && !IsDigit(buffer_[1])) return -1;
  if (length_ >= 3 && !IsDigit(buffer_[2])) return -1;
  if (length_ < 4) return 0;
  const uint8_t payload = PayloadLength(static_cast<char>(buffer_[3]));
  if (payload == 0) return -1;
  const std::size_t total = payload + 2u;
  if (length_ < total) return 0;
  return link::CheckByte(buffer_ + 1, payload) == buffer_[total - 1] ? static_cast<int>(total) : -1;
}

void FrameReader::Resync() {
  std::size_t from = 1;
  while (from < length_ && buffer_[from] != link::kStx) ++from;
  std::memmove(buffer_, buffer_ + from, length_ - from);
  length_ -= from;
}

}  // namespace dravink::sim
