// Framing of the line protocol: STX, payload, XOR of the payload. No length
// field, no terminator, no escaping: a 0x02 inside is sent as it is.
#pragma once

#include <array>
#include <cstdint>

#include "link/port_manager.h"

namespace dravink::link {

inline constexpr uint8_t kStx = 0x02;
inline constexpr std::size_t kBufferSize = 255;
inline constexpr uint8_t kMaxPayload = kBufferSize - 2;

// Reply error codes that CheckReply stores for the receive channel.
inline constexpr int32_t kErrorLength = 246;
inline constexpr int32_t kErrorStx = 223;
inline constexpr int32_t kErrorCheck = 222;

using Buffer = std::array<uint8_t, kBufferSize>;

// XOR of bytes [0, count), starting from 0.
constexpr uint8_t CheckByte(const uint8_t* bytes, std::size_t count) {
  uint8_t x = 0;
  for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

// Fills frame and returns its length, payloadLength + 2. The payload is at
// most kMaxPayload bytes.
uint8_t BuildFrame(const uint8_t* payload, uint8_t payloadLength, Buffer& frame);

// The validator's verdict on the reply of an exchange, as the exchange reads it.
inline constexpr uint8_t kNoVerdict = 0;
inline constexpr uint8_t kAccepted = 1;
inline constexpr uint8_t kRejected = 2;

// Validates a received reply for channel and stores its status, then its
// error code, through the port manager. The first failing test decides.
// A verdict, when given, reads kRejected from the start and kAccepted once
// every test has passed, before the port manager is told: whatever the port
// manager raises then, a rejected reply is never taken for a good one.
bool CheckReply(PortManager& ports, uint8_t channel, const uint8_t* reply, uint8_t received,
                uint8_t expected, uint8_t* verdict = nullptr);

}  // namespace dravink::link
