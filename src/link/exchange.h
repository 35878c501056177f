// One request/reply exchange on a line: frame the payload, have the port
// manager send it on channel Line and receive the reply on Line + 1 into the
// same buffer, and record the receive channel's status in LinkStatus[Line].
#pragma once

#include <cstdint>

#include "driver/vm30.h"
#include "link/frame.h"

namespace dravink::link {

// Result: 0 on success; what Transfer returned; or, after an error raised
// during the transfer, GetError(Line). A payload longer than kMaxPayload is
// not sent: kPayloadTooLong. An error raised by SetReplyCheck passes out.
// The caller has checked IsLine(line).
int32_t Exchange(TVM30& driver, uint8_t line, Buffer& buffer, uint8_t payloadLength,
                 uint8_t replyLength);

inline constexpr int32_t kPayloadTooLong = -1;

// CheckReply bound to a driver, as registered with the port manager.
ReplyValidator ReplyCheckOf(TVM30& driver);

}  // namespace dravink::link
