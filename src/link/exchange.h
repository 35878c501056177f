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
// validator, and the line's entry of the link status.
struct LineExchange {
  PortManager& ports;
  ReplyValidator check;
  uint8_t line;
  std::atomic<uint8_t>& linkStatus;
};

// Result: 0 on success; what Transfer returned; or, after an error raised
// during the transfer, GetError(Line). A payload longer than kMaxPayload is
// not sent: kPayloadTooLong. An error raised by SetReplyCheck passes out, as
// does std::bad_alloc when the thread has no room for the exchange's verdict
// (nothing is sent then either). A reply that the validator rejected never
// leaves the link status at 1.
int32_t Exchange(const LineExchange& exchange, Buffer& buffer, uint8_t payloadLength,
                 uint8_t replyLength);

inline constexpr int32_t kPayloadTooLong = -1;

// Where the validator records its verdict on a reply for channel: the
// verdict of the exchange that the calling thread runs with channel as its
// receive channel; nullptr on any other thread or channel.
uint8_t* VerdictFor(uint8_t channel) noexcept;

}  // namespace dravink::link
