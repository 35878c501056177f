#include "link/frame.h"

#include <algorithm>

namespace dravink::link {

uint8_t BuildFrame(const uint8_t* payload, uint8_t payloadLength, Buffer& frame) {
  frame[0] = kStx;
  std::copy_n(payload, payloadLength, frame.begin() + 1);
  frame[payloadLength + 1u] = CheckByte(payload, payloadLength);
  return static_cast<uint8_t>(payloadLength + 2);
}

namespace {
// 0 for a reply that passes every test, or the error code of the first that
// fails.
int32_t ReplyFault(const uint8_t* reply, uint8_t received, uint8_t expected) {
  if (received != expected) return kErrorLength;
  // An empty reply has no first byte, so it cannot begin with STX.
  if (received == 0 || reply[0] != kStx) return kErrorStx;
  const uint8_t x = received >= 3 ? CheckByte(reply + 1, received - 2u) : 0;
  if (reply[received - 1u] != x) return kErrorCheck;
  return 0;
}
}  // namespace

bool CheckReply(PortManager& ports, uint8_t channel, const uint8_t* reply, uint8_t received,
                uint8_t expected, uint8_t* verdict) {
  if (verdict != nullptr) *verdict = kRejected;
  const int32_t fault = ReplyFault(reply, received, expected);
  if (fault == 0 && verdict != nullptr) *verdict = kAccepted;
  ports.SetStatus(channel, fault == 0 ? kStatusGood : kStatusError);
  ports.SetError(channel, fault);
  return fault == 0;
}

}  // namespace dravink::link
