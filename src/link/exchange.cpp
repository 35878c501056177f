#include "link/exchange.h"

#include <new>

#include "platform/thread_exchange.h"

namespace dravink::link {

namespace {
// The verdict of the exchange that the calling thread runs, for the span of
// it; an exchange inside it (a host that calls the driver from its port
// manager) has its own and gives the outer one back at its end.
class ThreadVerdict {
 public:
  explicit ThreadVerdict(uint8_t channel) : slot_(platform::ThreadExchange()), channel_(channel) {
    if (slot_ == nullptr) throw std::bad_alloc();
    outer_ = *slot_;
    *slot_ = this;
  }
  ~ThreadVerdict() { *slot_ = outer_; }
  ThreadVerdict(const ThreadVerdict&) = delete;
  ThreadVerdict& operator=(const ThreadVerdict&) = delete;

  uint8_t* For(uint8_t channel) { return channel == channel_ ? &value_ : nullptr; }
  bool Rejected() const { return value_ == kRejected; }

 private:
  void** slot_;
  void* outer_ = nullptr;
  uint8_t channel_;
  uint8_t value_ = kNoVerdict;
};
}  // namespace

uint8_t* VerdictFor(uint8_t channel) noexcept {
  void** slot = platform::ThreadExchange();
  if (slot == nullptr || *slot == nullptr) return nullptr;
  return static_cast<ThreadVerdict*>(*slot)->For(channel);
}

int32_t Exchange(const LineExchange& x, Buffer& buffer, uint8_t payloadLength,
                 uint8_t replyLength) {
  if (payloadLength > kMaxPayload) return kPayloadTooLong;
  PortManager& ports = x.ports;
  const int32_t tx = x.line;
  const int32_t rx = x.line + 1;

  Buffer frame;
  const uint8_t frameLength = BuildFrame(buffer.data(), payloadLength, frame);
  ports.SetReplyCheck(rx, x.check);  // not guarded: passes out

  ThreadVerdict verdict(static_cast<uint8_t>(rx));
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
  if (verdict.Rejected() && x.linkStatus.load(std::memory_order_relaxed) == kStatusGood)
    x.linkStatus.store(kStatusError, std::memory_order_relaxed);
  // An error during the transfer is consumed; its code is asked for outside
  // the handler, so that an error of GetError itself passes out cleanly.
  if (raised) return ports.GetError(tx);
  return result;
}

}  // namespace dravink::link
