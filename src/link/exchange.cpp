#include "link/exchange.h"

namespace dravink::link {

int32_t Exchange(const LineExchange& x, Buffer& buffer, uint8_t payloadLength,
                 uint8_t replyLength) {
  if (payloadLength > kMaxPayload) return kPayloadTooLong;
  PortManager& ports = x.ports;
  const int32_t tx = x.line;
  const int32_t rx = x.line + 1;

  Buffer frame;
  const uint8_t frameLength = BuildFrame(buffer.data(), payloadLength, frame);
  ports.SetReplyCheck(rx, x.check);  // not guarded: passes out

  x.verdict.store(kNoVerdict, std::memory_order_relaxed);
  int32_t result = 0;
  bool raised = false;
  try {
    const TransferRequest pair[2] = {
        ports.MakeRequest(rx, rx, frame.data(), 0, buffer.data(), replyLength, 2, 1),
        ports.MakeRequest(tx, tx, frame.data(), frameLength, buffer.data(), 0, 0, 0),
    };
    result = ports.Transfer(pair, 2);
    x.linkStatus.store(ports.GetStatus(rx), std::memory_order_relaxed);
  } catch (...) {
    raised = true;
  }
  // The buffer holds the reply the validator saw last: once rejected, it is
  // never to be decoded, whatever the port manager reported or raised after.
  if (x.verdict.load(std::memory_order_relaxed) == kRejected &&
      x.linkStatus.load(std::memory_order_relaxed) == kStatusGood)
    x.linkStatus.store(kStatusError, std::memory_order_relaxed);
  // An error during the transfer is consumed; its code is asked for outside
  // the handler, so that an error of GetError itself passes out cleanly.
  if (raised) return ports.GetError(tx);
  return result;
}

}  // namespace dravink::link
