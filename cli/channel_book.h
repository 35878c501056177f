// What a serial port manager keeps for each channel on the driver's behalf:
// the device it is mapped to, the status and error code that the validator
// stores, the routines the driver registers; and what a transfer does around
// the device: the requests it packs, its deadlines, what it makes of the
// bytes that came. The termios and the COM-port managers keep the same book
// and differ only in their devices: opening, setting up, reading, writing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "cli/errors.h"
#include "link/frame.h"
#include "link/port_manager.h"
#include "platform/line_lock.h"

namespace dravink::cli {

// Device is the manager's open device, shared by the channels mapped to it.
template <class Path, class Device>
class ChannelBook : public link::PortManager, public DeviceFaults {
 public:
  struct Options {
    // Waiting for a reply, on top of its time on the wire.
    std::chrono::milliseconds replyTimeout{250};
  };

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
    std::string fault;  // why the device failed last; empty once it works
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

  explicit ChannelBook(Options options) : options_(options) {}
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
    return start + WireTime(tx.frameLength) + options_.replyTimeout;
  }
  Clock::time_point ReplyDeadline(Clock::time_point start, const Packed& tx,
                                  const Packed& rx) const {
    return start + WireTime(tx.frameLength + rx.replyLength) + options_.replyTimeout;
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

  Options options_;
};

}  // namespace dravink::cli
