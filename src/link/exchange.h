// One request/reply exchange on a line: frame the payload, have the port
// manager send it on channel Line and receive the reply on Line + 1 into the
// same buffer, and record the receive channel's status in the line's link
// status.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/frame.h"

namespace dravink::link {

// What an exchange needs of the driver it runs for: its port manager, its
// validator, and the line's entries of the tables the exchange writes (the
// validator records its verdicts in the same verdict entry).
struct LineExchange {
  PortManager& ports;
  ReplyValidator check;
  uint8_t line;
  std::atomic<uint8_t>& linkStatus;
  std::atomic<uint8_t>& verdict;
};

// Result: 0 on success; what Transfer returned; or, after an error raised
// during the transfer, GetError(Line). A payload longer than kMaxPayload is
// not sent: kPayloadTooLong. An error raised by SetReplyCheck passes out.
// A reply that the validator rejected never leaves the link status at 1.
int32_t Exchange(const LineExchange& exchange, Buffer& buffer, uint8_t payloadLength,
                 uint8_t replyLength);

inline constexpr int32_t kPayloadTooLong = -1;

}  // namespace dravink::link
