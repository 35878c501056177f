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
bool Reject(PortManager& ports, uint8_t channel, int32_t code) {
  ports.SetStatus(channel, kStatusError);
  ports.SetError(channel, code);
  return false;
}
}  // namespace

bool CheckReply(PortManager& ports, uint8_t channel, const uint8_t* reply, uint8_t received,
                uint8_t expected) {
  if (received != expected) return Reject(ports, channel, kErrorLength);
  // An empty reply has no first byte, so it cannot begin with STX.
  if (received == 0 || reply[0] != kStx) return Reject(ports, channel, kErrorStx);
  const uint8_t x = received >= 3 ? CheckByte(reply + 1, received - 2u) : 0;
  if (reply[received - 1u] != x) return Reject(ports, channel, kErrorCheck);
  ports.SetStatus(channel, kStatusGood);
  ports.SetError(channel, 0);
  return true;
}

}  // namespace dravink::link
