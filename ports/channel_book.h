// What a serial port manager keeps for each channel on the driver's behalf:
// the device it is mapped to, the status and error code that the validator
// stores, the routines the driver registers; and what a transfer does around
// the device: the requests it packs, its deadlines, what it makes of the
// bytes that came. The termios and the COM-port managers keep the same book
// and differ only in their devices: opening, setting up, reading, writing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "link/frame.h"
#include "link/port_manager.h"
#include "platform/line_lock.h"
#include "ports/errors.h"

namespace dravink::ports {

// Milliseconds a reply is waited for beyond its time on the wire, unless told.
inline constexpr int32_t kReplyTimeout = 250;

// What the tools ask of a serial port manager besides the driver's interface:
// how long a reply is waited for, and the replies that came too late.
class ReplyWaits {
 public:
  // Waiting for a reply, on top of its time on the wire, from the next
  // exchange on.
  virtual void SetReplyTimeout(std::chrono::milliseconds timeout) = 0;
  virtual std::chrono::milliseconds ReplyTimeout() const = 0;
  // The bytes that came on a receive channel after the deadline of the
  // exchange they answer, since the last call. While the channel's last
  // exchange is still owed its reply, listens that long for it first.
  virtual std::vector<uint8_t> TakeLate(int32_t channel, std::chrono::milliseconds listen) = 0;

 protected:
  ~ReplyWaits() = default;
};

// Device is the manager's open device, shared by the channels mapped to it.
template <class Path, class Device>
class ChannelBook : public link::PortManager, public ReplyWaits, public DeviceFaults {
 public:
  struct Options {
    // Waiting for a reply, on top of its time on the wire.
    std::chrono::milliseconds replyTimeout{kReplyTimeout};
  };

  void SetReplyTimeout(std::chrono::milliseconds timeout) override {
    replyTimeout_ = timeout.count();
  }
  std::chrono::milliseconds ReplyTimeout() const override {
    return std::chrono::milliseconds(replyTimeout_.load());
  }

  int32_t GetError(int32_t channel) override {
    platform::LineLockGuard held(lock_);
    return At(channel).error;
  }
  void SetError(int32_t channel, int32_t code) override {
    platform::LineLockGuard held(lock_);
    At(channel).error = code;
  }
  void SetStatus(int32_t channel, uint8_t status) override {
    platform::LineLockGuard held(lock_);
    At(channel).status = status;
  }
  uint8_t GetStatus(int32_t channel) override {
    platform::LineLockGuard held(lock_);
    return At(channel).status;
  }
  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override {
    platform::LineLockGuard held(lock_);
    At(channel).validator = validator;
  }
  void SetReopenHandler(int32_t channel, link::ReopenHandler handler) override {
    platform::LineLockGuard held(lock_);
    At(channel).reopen = handler;
  }
  link::TransferRequest MakeRequest(int32_t channel, int32_t, const uint8_t* frame,
                                    int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                    int32_t, int32_t) override {
    const Packed packed{frame, buffer, channel, static_cast<uint8_t>(frameLength),
                        static_cast<uint8_t>(replyLength)};
    link::TransferRequest request;
    std::memcpy(request.bytes.data(), &packed, sizeof packed);
    return request;
  }

  std::string Fault(int32_t channel) const override {
    platform::LineLockGuard held(lock_);
    auto it = channels_.find(channel);
    return it == channels_.end() ? std::string() : it->second.fault;
  }

  // Whether the channel is mapped to a device.
  bool HasDevice(int32_t channel) const {
    platform::LineLockGuard held(lock_);
    auto it = channels_.find(channel);
    return it != channels_.end() && !it->second.path.empty();
  }

 protected:
  using Clock = std::chrono::steady_clock;

  struct Channel {
    Path path;
    bool opened = false;  // set by OpenPort: a lost device is opened again
    int32_t speed = 9600;
    uint8_t status = link::kStatusGood;
    int32_t error = 0;
    link::ReplyValidator validator;
    link::ReopenHandler reopen;
    // The length of the reply that a receive channel's last exchange ended
    // without (0: none): what comes next may be that reply, late.
    uint8_t owed = 0;
    std::vector<uint8_t> late;  // bytes of late replies, for TakeLate
    std::string fault;          // why the device failed last; empty once it works
  };

  // What MakeRequest hands out and Transfer takes back.
  struct Packed {
    const uint8_t* frame;
    uint8_t* buffer;
    int32_t channel;
    uint8_t frameLength;
    uint8_t replyLength;
  };
  static_assert(sizeof(Packed) <= sizeof(link::TransferRequest));

  struct Pair {
    Packed rx, tx;
  };

  explicit ChannelBook(Options options) : replyTimeout_(options.replyTimeout.count()) {}
  ~ChannelBook() = default;

  // The receive request is the one without a frame, wherever it stands.
  static Pair Unpack(const link::TransferRequest* requests, int32_t count) {
    Pair pair{};
    for (int32_t i = 0; i < count; ++i) {
      Packed p;
      std::memcpy(&p, requests[i].bytes.data(), sizeof p);
      (p.frameLength == 0 ? pair.rx : pair.tx) = p;
    }
    return pair;
  }

  // When an exchange begun at start must have its frame out, and its reply in.
  Clock::time_point SendDeadline(Clock::time_point start, const Packed& tx) const {
    return start + WireTime(tx.frameLength) + ReplyTimeout();
  }
  Clock::time_point ReplyDeadline(Clock::time_point start, const Packed& tx,
                                  const Packed& rx) const {
    return start + WireTime(tx.frameLength + rx.replyLength) + ReplyTimeout();
  }

  uint8_t Owed(int32_t rx) {
    platform::LineLockGuard held(lock_);
    return At(rx).owed;
  }
  // Bytes that came for a receive channel owed a reply, and were not the
  // reply of the exchange under way.
  void KeepLate(int32_t rx, const uint8_t* bytes, std::size_t count) {
    constexpr std::size_t kKept = 1024;  // enough to name every address once
    platform::LineLockGuard held(lock_);
    auto& late = At(rx).late;
    late.insert(late.end(), bytes, bytes + std::min(count, kKept - std::min(kKept, late.size())));
  }
  // Whether the got bytes read for an exchange owed by an earlier one are
  // that earlier exchange's late reply: a reply carries the address of its
  // request in the two bytes after STX.
  bool EarlierReply(const Packed& tx, const Packed& rx, std::size_t got) {
    return got >= 3 && tx.frameLength >= 3 && rx.buffer[0] == link::kStx && Owed(rx.channel) > 0 &&
           std::memcmp(rx.buffer + 1, tx.frame + 1, 2) != 0;
  }
  // read() reads the reply of tx into rx until its deadline and sets got; a
  // late reply to an earlier request read so is kept, and read() called again.
  template <class Got, class Read>
  auto ReadOwnReply(const Packed& tx, const Packed& rx, Got& got, Read read) {
    auto result = read();
    while (EarlierReply(tx, rx, got)) {
      KeepLate(rx.channel, rx.buffer, got);
      result = read();
    }
    return result;
  }
  // After an exchange: whether its reply is still owed.
  void Settle(const Packed& rx, std::size_t got) {
    platform::LineLockGuard held(lock_);
    At(rx.channel).owed = got < rx.replyLength ? rx.replyLength : 0;
  }
  std::vector<uint8_t> TakeKept(int32_t rx) {
    platform::LineLockGuard held(lock_);
    std::vector<uint8_t> taken;
    taken.swap(At(rx).late);
    return taken;
  }

  // Status, then error code, as the validator stores them.
  void Store(int32_t channel, uint8_t status, int32_t error) {
    platform::LineLockGuard held(lock_);
    At(channel).status = status;
    At(channel).error = error;
  }

  // Why the channel's device failed; Judge clears it.
  void Note(int32_t channel, std::string why) {
    platform::LineLockGuard held(lock_);
    At(channel).fault = std::move(why);
  }

  // The receive channel's status from the got bytes that came for it: the
  // device worked.
  void Judge(const Packed& rx, std::size_t got) {
    Note(rx.channel, {});
    if (got == 0 && rx.replyLength > 0) {  // nothing in time
      Store(rx.channel, link::kStatusNoAnswer, kErrorTimeout);
      return;
    }
    link::ReplyValidator validator;
    {
      platform::LineLockGuard held(lock_);
      validator = At(rx.channel).validator;
    }
    if (validator.code != nullptr) {
      // A short reply too: the validator tells it by its length.
      const auto received = static_cast<uint8_t>(got);
      validator(static_cast<uint8_t>(rx.channel), rx.buffer, 0, received, rx.replyLength);
    } else if (got < rx.replyLength) {
      Store(rx.channel, link::kStatusError, link::kErrorLength);  // as CheckReply would
    } else {
      Store(rx.channel, link::kStatusGood, 0);
    }
  }

  std::shared_ptr<Device> DeviceOf(int32_t channel) {
    platform::LineLockGuard held(lock_);
    auto it = devices_.find(At(channel).path);
    return it == devices_.end() ? nullptr : it->second;
  }

  // Drops the pair's devices (closed with their last holder) and hands back
  // the receive channel's reopen handler.
  link::ReopenHandler Forget(int32_t tx, int32_t rx) {
    platform::LineLockGuard held(lock_);
    devices_.erase(At(tx).path);
    devices_.erase(At(rx).path);
    return At(rx).reopen;
  }

  // Called with the receive channel, the handler opens the whole pair; false
  // when there is none or the device is still gone, whose reason is noted.
  bool Reopen(const link::ReopenHandler& reopen, int32_t rx) {
    if (reopen.code == nullptr) return false;
    try {
      reopen(rx);
    } catch (const SerialError& e) {
      Note(rx, e.what());
      return false;
    }
    return true;
  }

  Channel& At(int32_t channel) { return channels_[channel]; }  // under lock_

  mutable platform::LineLock lock_;
  std::map<int32_t, Channel> channels_;
  std::map<Path, std::shared_ptr<Device>> devices_;  // by path, while open

 private:
  // Time of n bytes on the wire at 9600 bit/s, 10 bits per byte.
  static std::chrono::microseconds WireTime(std::size_t n) {
    return std::chrono::microseconds(n * 10 * 1'000'000 / 9600);
  }

  std::atomic<int64_t> replyTimeout_;  // ms
};

}  // namespace dravink::ports
