/*
 * Plays the host's port manager in process. MakeRequest packs its arguments into the bytes of a
 * TransferRequest; Transfer unpacks them, lets the line's bus answer the frame, and either hands
 * the reply to the receive channel's validator or sets the status itself. A line's lock covers a
 * whole exchange, while a channel's lock is held just long enough to copy or replace a handler.
 * Statuses, error codes and latency sums are atomics, read without a lock.
 */
#include "sim/sim_port_manager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "link/frame.h"
#include "sim/protocol.h"

namespace dravink::sim {

namespace {

using Guard = platform::MutexGuard;

// TransferRequest as made here: one pointer (the frame of a send request,
// the buffer of a receive request), the channel, the length (frame length,
// expected reply length), the kind, MakeRequest's last two values, a tag.
enum class Kind : uint8_t { kSend = 1, kReceive = 2 };
constexpr uint32_t kTag = 0x4D495344;  // "DSIM"

// The pointer is borrowed from the caller of MakeRequest, so the frame or buffer must outlive the
// Transfer that uses it.
struct Decoded {
  Kind kind;
  int32_t channel;
  int32_t length;
  uint8_t* pointer;
};

// Layout: pointer at 0, channel at 8, length at 12, kind at 16, a and b at 17 and 18, tag at 20.
// The pointer is widened to 64 bits to keep these offsets on any target. Only the low byte of a
// and b is kept (300 becomes 44), and Decode does not read them back.
link::TransferRequest Encode(const Decoded& d, int32_t a, int32_t b) {
  link::TransferRequest request;
  uint8_t* bytes = request.bytes.data();
  const uint64_t pointer = reinterpret_cast<uintptr_t>(d.pointer);
  std::memcpy(bytes, &pointer, 8);
  std::memcpy(bytes + 8, &d.channel, 4);
  std::memcpy(bytes + 12, &d.length, 4);
  bytes[16] = static_cast<uint8_t>(d.kind);
  bytes[17] = static_cast<uint8_t>(a);
  bytes[18] = static_cast<uint8_t>(b);
  std::memcpy(bytes + 20, &kTag, 4);
  return request;
}

// Tag and kind are checked before anything is stored, so a refused request leaves d as it was and
// its pointer is never used.
bool Decode(const link::TransferRequest& request, Decoded& d) {
  const uint8_t* bytes = request.bytes.data();
  uint32_t tag;
  std::memcpy(&tag, bytes + 20, 4);
  if (tag != kTag || (bytes[16] != 1 && bytes[16] != 2)) return false;
  uint64_t pointer;
  std::memcpy(&pointer, bytes, 8);
  d.pointer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(pointer));
  std::memcpy(&d.channel, bytes + 8, 4);
  std::memcpy(&d.length, bytes + 12, 4);
  d.kind = static_cast<Kind>(bytes[16]);
  return true;
}

}  // namespace

// Each Line sits behind a pointer because its atomic cannot be moved, and so that references from
// LineBus stay valid. The vector is not changed afterwards, which lets Transfer index it without a
// lock.
SimPortManager::SimPortManager(const Clock& clock) {
  lines_.reserve(kChannels - 1);
  for (int32_t line = 1; line < kChannels; ++line) lines_.push_back(std::make_unique<Line>(clock));
}

Bus& SimPortManager::LineBus(int32_t line) {
  if (line < 1 || line >= kChannels) throw std::out_of_range("no such line");
  return lines_[static_cast<std::size_t>(line - 1)]->bus;
}

void SimPortManager::SetSleep(Sleep sleep, bool wireTime) {
  sleep_ = std::move(sleep);
  wireTime_ = wireTime;
}

std::chrono::nanoseconds SimPortManager::Latency(int32_t line) const {
  if (line < 1 || line >= kChannels) return {};
  return std::chrono::nanoseconds(
      lines_[static_cast<std::size_t>(line - 1)]->latency.load(std::memory_order_relaxed));
}

// Null for a channel such as 0 or 65; the callers turn that into a no-op, an empty handler or 0.
SimPortManager::Channel* SimPortManager::ChannelAt(int32_t channel) {
  return IsChannel(channel) ? &channels_[static_cast<std::size_t>(channel)] : nullptr;
}

const SimPortManager::Channel* SimPortManager::ChannelAt(int32_t channel) const {
  return IsChannel(channel) ? &channels_[static_cast<std::size_t>(channel)] : nullptr;
}

std::vector<SimPortManager::OpenCall> SimPortManager::OpenCalls() const {
  Guard guard(recordLock_);
  return opens_;
}

// Copied under the lock, so a concurrent SetReplyCheck cannot yield a mix of the old and the new
// validator.
link::ReplyValidator SimPortManager::ValidatorOf(int32_t channel) const {
  const Channel* c = ChannelAt(channel);
  if (!c) return {};
  Guard guard(c->lock);
  return c->validator;
}

link::ReopenHandler SimPortManager::ReopenHandlerOf(int32_t channel) const {
  const Channel* c = ChannelAt(channel);
  if (!c) return {};
  Guard guard(c->lock);
  return c->reopen;
}

bool SimPortManager::Reopen(int32_t channel) {
  // The handler runs from a copy with the channel's lock released, so it may itself register a
  // handler on that channel.
  const link::ReopenHandler handler = ReopenHandlerOf(channel);
  if (!handler.code) return false;
  handler(channel);
  return true;
}

int32_t SimPortManager::GetError(int32_t channel) {
  const Channel* c = ChannelAt(channel);
  return c ? c->error.load(std::memory_order_relaxed) : 0;
}

void SimPortManager::SetError(int32_t channel, int32_t code) {
  if (Channel* c = ChannelAt(channel)) c->error.store(code, std::memory_order_relaxed);
}

void SimPortManager::SetStatus(int32_t channel, uint8_t status) {
  if (Channel* c = ChannelAt(channel)) c->status.store(status, std::memory_order_relaxed);
}

uint8_t SimPortManager::GetStatus(int32_t channel) {
  const Channel* c = ChannelAt(channel);
  return c ? c->status.load(std::memory_order_relaxed) : 0;
}

void SimPortManager::SetReplyCheck(int32_t channel, link::ReplyValidator validator) {
  if (Channel* c = ChannelAt(channel)) {
    Guard guard(c->lock);
    c->validator = validator;
  }
}

void SimPortManager::SetReopenHandler(int32_t channel, link::ReopenHandler handler) {
  if (Channel* c = ChannelAt(channel)) {
    Guard guard(c->lock);
    c->reopen = handler;
  }
}

// Only records the call; the channel is not checked, so a call with a bad one shows up in
// OpenCalls too.
void SimPortManager::OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                              int32_t d) {
  Guard guard(recordLock_);
  opens_.push_back(OpenCall{channel, a, speed, b, c, d});
}

// Nothing is validated or copied here: a bad channel surfaces only in Transfer, as kBadChannel.
link::TransferRequest SimPortManager::MakeRequest(int32_t channel, int32_t, const uint8_t* frame,
                                                  int32_t frameLength, uint8_t* buffer,
                                                  int32_t replyLength, int32_t a, int32_t b) {
  // A request with a frame to send is a send request, else a receive one.
  if (frameLength > 0)
    return Encode({Kind::kSend, channel, frameLength, const_cast<uint8_t*>(frame)}, a, b);
  return Encode({Kind::kReceive, channel, replyLength, buffer}, a, b);
}

// Applies the reply timeout, sleeps what is emulated and accounts for it.
void SimPortManager::Take(Line& line, Answer& answer) {
  // With a timeout of 500 ms a delay of 499 passes, while 500 or 2000 becomes an empty answer
  // after exactly 500. This has to precede Latency(), so that the sum and the sleep use the
  // shortened delay.
  if (timeout_.count() > 0 && answer.fault.delay >= timeout_) {
    answer.length = 0;
    answer.fault.delay = timeout_;
  }
  const std::chrono::nanoseconds latency = answer.Latency();
  line.latency.fetch_add(latency.count(), std::memory_order_relaxed);
  if (sleep_) {
    // Without wireTime only the fault's delay is slept, though the sum above counts the full
    // latency. Transfer holds the line's lock here, so the line stays busy meanwhile.
    const std::chrono::nanoseconds slept = wireTime_ ? latency : answer.fault.delay;
    if (slept.count() > 0) sleep_(slept);
  }
}

int32_t SimPortManager::Transfer(const link::TransferRequest* requests, int32_t count) {
  Decoded send{}, receive{};
  bool haveSend = false, haveReceive = false;
  // The first send and the first receive request count, in either order; further ones are ignored.
  // One undecodable request refuses the whole call before anything is sent.
  for (int32_t i = 0; i < count; ++i) {
    Decoded d;
    if (!Decode(requests[i], d)) return kBadRequest;
    if (d.kind == Kind::kSend && !haveSend) {
      send = d;
      haveSend = true;
    } else if (d.kind == Kind::kReceive && !haveReceive) {
      receive = d;
      haveReceive = true;
    }
  }
  if (!haveSend) return kBadRequest;
  // Channel 64 can receive but has no line to send on. Both channels are checked before the bus
  // sees the frame, so a refused call changes nothing in the simulation.
  if (send.channel < 1 || send.channel >= kChannels) return kBadChannel;
  Channel* rx = haveReceive ? ChannelAt(receive.channel) : nullptr;
  if (haveReceive && !rx) return kBadChannel;

  Line& line = *lines_[static_cast<std::size_t>(send.channel - 1)];
  // Held until the return, through the sleep and the validator, so the next exchange on this line
  // starts only after this reply has been judged.
  Guard guard(line.lock);
  // The bus answers into this local buffer, so a reply dropped by the timeout never reaches the
  // caller's.
  uint8_t reply[kMaxReply];
  // MakeRequest makes send requests only from positive lengths, so the conversion to an unsigned
  // size cannot wrap.
  const std::size_t frameLength = std::min<std::size_t>(send.length, link::kBufferSize);
  Answer answer = line.bus.Serve(send.pointer, frameLength, reply);
  Take(line, answer);
  if (!rx) return 0;
  // Silence is reported through the status alone: the validator is not called, the caller's buffer
  // stays untouched and the result is still 0.
  if (answer.length == 0) {
    rx->status.store(link::kStatusNoAnswer, std::memory_order_relaxed);
    return 0;
  }
  std::memcpy(receive.pointer, reply, answer.length);  // at most kMaxReply < kBufferSize
  link::ReplyValidator validator;
  {
    Guard channelGuard(rx->lock);
    validator = rx->validator;
  }
  const uint8_t received = answer.length;
  const auto expected = static_cast<uint8_t>(receive.length);
  // A validator gets both lengths and is left to set the status; without one, a reply of any
  // length counts as good.
  if (validator.code)
    validator(static_cast<uint8_t>(receive.channel), receive.pointer, 0, received, expected);
  else
    rx->status.store(link::kStatusGood, std::memory_order_relaxed);
  return 0;
}

}  // namespace dravink::sim
