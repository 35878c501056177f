#include "link/exchange.h"

namespace dravink::link {

namespace {
bool CheckReplyFor(void* data, uint8_t channel, const uint8_t* reply, int32_t,
                   const uint8_t& received, const uint8_t& expected) {
  return CheckReply(*static_cast<TVM30*>(data)->PortManager, channel, reply, received, expected);
}
}  // namespace

ReplyValidator ReplyCheckOf(TVM30& driver) {
  return {&CheckReplyFor, &driver};
}

int32_t Exchange(TVM30& driver, uint8_t line, Buffer& buffer, uint8_t payloadLength,
                 uint8_t replyLength) {
  if (payloadLength > kMaxPayload) return kPayloadTooLong;
  PortManager& ports = *driver.PortManager;
  const int32_t tx = line;
  const int32_t rx = line + 1;

  Buffer frame;
  const uint8_t frameLength = BuildFrame(buffer.data(), payloadLength, frame);
  ports.SetReplyCheck(rx, ReplyCheckOf(driver));  // not guarded: passes out

  int32_t result = 0;
  bool raised = false;
  try {
    const TransferRequest pair[2] = {
        ports.MakeRequest(rx, rx, frame.data(), 0, buffer.data(), replyLength, 2, 1),
        ports.MakeRequest(tx, tx, frame.data(), frameLength, buffer.data(), 0, 0, 0),
    };
    result = ports.Transfer(pair, 2);
    driver.LinkStatus[line].store(ports.GetStatus(rx), std::memory_order_relaxed);
  } catch (...) {
    raised = true;
  }
  // An error during the transfer is consumed; its code is asked for outside
  // the handler, so that an error of GetError itself passes out cleanly.
  if (raised) return ports.GetError(tx);
  return result;
}

}  // namespace dravink::link
