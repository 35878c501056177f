// What a serial port manager keeps for each channel on the driver's behalf:
// the device it is mapped to, the status and error code that the validator
// stores, the routines the driver registers; and the transfer itself: the
// requests it packs, its deadlines, its locks, when a lost device is opened
// again, what it makes of the bytes that came. The termios and the COM-port
// managers keep the same book and differ only in their devices (Device below).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "link/frame.h"
#include "link/line_facts.h"
#include "link/port_manager.h"
#include "platform/line_lock.h"
#include "ports/errors.h"
#include "ports/wire_time.h"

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
  // watcher(receive channel, reply) is told, on the exchange's own thread and
  // before the exchange ends, each reply it set aside: one that names another
  // address than its request (see Exchange). Empty: none is told.
  using SetAsideWatcher = std::function<void(int32_t channel, const std::vector<uint8_t>& reply)>;
  virtual void WatchSetAside(SetAsideWatcher watcher) = 0;

 protected:
  ~ReplyWaits() = default;
};

// How a read or write on a device ended.
enum class Io { kDone, kTimeout, kError };

// What the book asks of a manager's open device, shared by the channels
// mapped to it and closed with its last holder. Each device states it where
// it is defined (static_assert), so that one lacking a part fails there.
template <class Device, class Path>
concept BookDevice = requires(Device& device, const Device& held, const Path& path,
                              const uint8_t* out, uint8_t* in, std::size_t n,
                              std::chrono::steady_clock::time_point deadline, std::size_t& got) {
  // Set up 8N1 raw at speed bit/s; raises SerialError (DeviceBusy).
  { Device::Open(path, int32_t{}) } -> std::same_as<std::shared_ptr<Device>>;
  // Whether path leads to it now.
  { held.NamedBy(path) } -> std::same_as<bool>;
  { device.Write(out, n, deadline) } -> std::same_as<Io>;
  // Up to n bytes until deadline; what is waiting even once it is past.
  { device.Read(in, n, deadline, got) } -> std::same_as<Io>;
  // Drops what came in and was not read.
  device.Purge();
  // Why the last kError, after path.
  { held.Failure(path) } -> std::same_as<std::string>;
  // Sought again after a failure (true), or at the next transfer.
  {std::bool_constant<Device::kReopenAtOnce>{}};
  // Held for one exchange at a time.
  { device.io } -> std::same_as<platform::Mutex&>;
};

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
  void WatchSetAside(SetAsideWatcher watcher) override {
    platform::MutexGuard held(lock_);
    setAside_ = std::move(watcher);
  }

  int32_t GetError(int32_t channel) override {
    platform::MutexGuard held(lock_);
    return At(channel).error;
  }
  void SetError(int32_t channel, int32_t code) override {
    platform::MutexGuard held(lock_);
    At(channel).error = code;
  }
  void SetStatus(int32_t channel, uint8_t status) override {
    platform::MutexGuard held(lock_);
    At(channel).status = status;
  }
  uint8_t GetStatus(int32_t channel) override {
    platform::MutexGuard held(lock_);
    return At(channel).status;
  }
  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override {
    platform::MutexGuard held(lock_);
    At(channel).validator = validator;
  }
  void SetReopenHandler(int32_t channel, link::ReopenHandler handler) override {
    platform::MutexGuard held(lock_);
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
    platform::MutexGuard held(lock_);
    auto it = channels_.find(channel);
    return it == channels_.end() ? std::string() : it->second.fault;
  }

  // Whether the channel is mapped to a device.
  bool HasDevice(int32_t channel) const {
    platform::MutexGuard held(lock_);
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

  // The transfer of a request pair: the frame out on the send channel's
  // device, the reply into the receive channel's buffer, its status stored.
  // A reply is the request's only when it carries the request's address
  // digits: on a multi-drop line a dispenser that answers late lands in the
  // next request's wait, whoever sent that request (this process or another
  // host on the line). Such a reply is set aside and the wait goes on to the
  // deadline; nothing else coming, the exchange has no answer. The driver
  // examines no position of a reply but the fields it reads, so only the
  // port manager can tell. N's reply is not examined at all.
  int32_t Exchange(const link::TransferRequest* requests, int32_t count) {
    const Pair pair = Unpack(requests, count);
    const Packed& rx = pair.rx;
    const Packed& tx = pair.tx;
    if (const int32_t error = Ready(tx.channel, rx.channel); error != 0) {
      Store(rx.channel, link::kStatusError, error);
      return error;
    }
    auto out = DeviceOf(tx.channel);
    auto in = DeviceOf(rx.channel);
    if (!out || !in) {  // closed by another thread's failure meanwhile
      Store(rx.channel, link::kStatusError, kErrorDevice);
      return kErrorDevice;
    }

    Io wrote, read = Io::kError;
    std::size_t got = 0;
    {
      // Always the lower address first, so that two lines never deadlock.
      Device* first = std::min(out.get(), in.get(), std::less<Device*>());
      Device* second = std::max(out.get(), in.get(), std::less<Device*>());
      platform::MutexGuard one(first->io);
      std::optional<platform::MutexGuard> two;
      if (second != first) two.emplace(second->io);
      // A late reply to an earlier request is not this one's: kept if that
      // request is owed one, and purged.
      if (Owed(rx.channel)) Keep(*in, rx.channel, Clock::now(), SIZE_MAX);
      in->Purge();
      const auto start = Clock::now();
      wrote = out->Write(tx.frame, tx.frameLength, SendDeadline(start, tx));
      if (wrote == Io::kDone) read = ReadOwnReply(*in, tx, rx, ReplyDeadline(start, tx, rx), got);
    }

    if (wrote == Io::kError || read == Io::kError) {
      Store(rx.channel, link::kStatusError, kErrorDevice);
      Note(rx.channel, wrote == Io::kError ? out->Failure(PathOf(tx.channel))
                                           : in->Failure(PathOf(rx.channel)));
      out.reset();  // closed before it is opened again
      in.reset();
      // Gone (unplugged, driver stopped): closed now, and opened again at
      // once or at the next transfer, as the device says.
      const link::ReopenHandler reopen = Forget(tx.channel, rx.channel);
      if constexpr (Device::kReopenAtOnce) Reopen(reopen, rx.channel);
      return kErrorDevice;
    }
    Settle(rx, got);
    Judge(rx, got);
    return 0;
  }

  // TakeLate: the late bytes of channel, after listening for its owed reply.
  std::vector<uint8_t> Listen(int32_t channel, std::chrono::milliseconds listen) {
    if (const uint8_t owed = Owed(channel)) {
      if (const auto in = DeviceOf(channel)) {
        platform::MutexGuard io(in->io);
        Keep(*in, channel, Clock::now() + listen, owed);
      }
    }
    return TakeKept(channel);
  }

  // The device of path, opened at speed unless it is open here already,
  // under this name or another (raises SerialError). Under lock_.
  void OpenDevice(const Path& path, int32_t speed) {
    if (devices_.count(path)) return;  // both channels of a line on one device
    for (const auto& [other, open] : devices_) {
      if (open->NamedBy(path)) {
        devices_[path] = open;
        return;
      }
    }
    devices_[path] = Device::Open(path, speed);
  }

  Path PathOf(int32_t channel) const {
    platform::MutexGuard held(lock_);
    auto it = channels_.find(channel);
    return it == channels_.end() ? Path() : it->second.path;
  }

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
    platform::MutexGuard held(lock_);
    return At(rx).owed;
  }
  // Bytes that came for a receive channel owed a reply, and were not the
  // reply of the exchange under way.
  void KeepLate(int32_t rx, const uint8_t* bytes, std::size_t count) {
    constexpr std::size_t kKept = 1024;  // enough to name every address once
    platform::MutexGuard held(lock_);
    auto& late = At(rx).late;
    late.insert(late.end(), bytes, bytes + std::min(count, kKept - std::min(kKept, late.size())));
  }
  // The length of the reply of another address that the got bytes read for
  // tx open with (by its letter; the asked length when the letter has not
  // come or is none); 0 when they are tx's reply, or may be. A reply carries
  // the address of its request in the two digits after STX.
  static std::size_t OtherReply(const Packed& tx, const Packed& rx, std::size_t got) {
    namespace framed = link::framed;
    const auto digit = [](uint8_t b) { return b >= '0' && b <= '9'; };
    const uint8_t* r = rx.buffer;
    const uint8_t* address = r + framed::kAddress.position;
    if (got < framed::kAddress.End() || tx.frameLength <= framed::kLetter ||
        !link::ReplyExamined(static_cast<char>(tx.frame[framed::kLetter])) || r[0] != link::kStx ||
        !digit(address[0]) || !digit(address[1]) ||
        std::memcmp(address, tx.frame + framed::kAddress.position, framed::kAddress.width) == 0)
      return 0;
    const uint8_t length =
        got > framed::kLetter ? link::ReplyLength(static_cast<char>(r[framed::kLetter])) : 0;
    return length != 0 ? length : rx.replyLength;
  }
  // Reads on from got up to n bytes into bytes until deadline.
  static Io ReadOn(Device& in, uint8_t* bytes, std::size_t n, Clock::time_point deadline,
                   std::size_t& got) {
    std::size_t more = 0;
    const Io io = in.Read(bytes + got, n - got, deadline, more);
    got += more;
    return io;
  }
  // Reads the reply of tx into rx until deadline and sets got; each reply of
  // another address read so is read whole (what came after it is the next
  // reply's beginning), set aside, and the wait goes on. Once a read has
  // ended at the deadline (or failed) nothing more is read: what came is
  // judged as it stands, however much a busy line carries.
  Io ReadOwnReply(Device& in, const Packed& tx, const Packed& rx, Clock::time_point deadline,
                  std::size_t& got) {
    got = 0;
    Io io = ReadOn(in, rx.buffer, rx.replyLength, deadline, got);
    while (const std::size_t length = OtherReply(tx, rx, got)) {
      std::vector<uint8_t> aside(rx.buffer, rx.buffer + std::min(got, length));
      if (got < length) {
        std::size_t have = aside.size();
        aside.resize(length);
        if (io == Io::kDone) io = ReadOn(in, aside.data(), length, deadline, have);
        aside.resize(have);
        got = 0;
      } else {
        got -= length;
        std::memmove(rx.buffer, rx.buffer + length, got);
      }
      SetAside(rx.channel, aside);
      if (io == Io::kDone) io = ReadOn(in, rx.buffer, rx.replyLength, deadline, got);
    }
    return io;
  }
  // A reply of another address: told to the watcher; kept for TakeLate when
  // an earlier exchange on the channel is owed its reply (it may be that one).
  void SetAside(int32_t rx, const std::vector<uint8_t>& reply) {
    if (Owed(rx)) KeepLate(rx, reply.data(), reply.size());
    SetAsideWatcher watcher;
    {
      platform::MutexGuard held(lock_);
      watcher = setAside_;
    }
    if (watcher) watcher(rx, reply);
  }
  // After an exchange: whether its reply is still owed.
  void Settle(const Packed& rx, std::size_t got) {
    platform::MutexGuard held(lock_);
    At(rx.channel).owed = got < rx.replyLength ? rx.replyLength : 0;
  }
  std::vector<uint8_t> TakeKept(int32_t rx) {
    platform::MutexGuard held(lock_);
    std::vector<uint8_t> taken;
    taken.swap(At(rx).late);
    return taken;
  }

  // Status, then error code, as the validator stores them.
  void Store(int32_t channel, uint8_t status, int32_t error) {
    platform::MutexGuard held(lock_);
    At(channel).status = status;
    At(channel).error = error;
  }

  // Why the channel's device failed; Judge clears it.
  void Note(int32_t channel, std::string why) {
    platform::MutexGuard held(lock_);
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
      platform::MutexGuard held(lock_);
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
    platform::MutexGuard held(lock_);
    auto it = devices_.find(At(channel).path);
    return it == devices_.end() ? nullptr : it->second;
  }

  // Drops the pair's devices (closed with their last holder) and hands back
  // the receive channel's reopen handler.
  link::ReopenHandler Forget(int32_t tx, int32_t rx) {
    platform::MutexGuard held(lock_);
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

  // 0 when both devices of the pair are open, after opening them again if
  // one was lost or its name now leads elsewhere: by the receive channel's
  // reopen handler, or here when there is none.
  int32_t Ready(int32_t tx, int32_t rx) {
    link::ReopenHandler reopen;
    {
      platform::MutexGuard held(lock_);
      Channel& t = At(tx);
      Channel& r = At(rx);
      if (!t.opened || !r.opened) return kErrorNotOpen;
      bool missing = false;
      for (const Channel* c : {&t, &r}) {
        auto it = devices_.find(c->path);
        if (it != devices_.end() && !it->second->NamedBy(c->path)) {
          devices_.erase(it);
          it = devices_.end();
        }
        missing = missing || it == devices_.end();
      }
      if (!missing) return 0;
      reopen = r.reopen;
      try {
        if (reopen.code == nullptr) {
          OpenDevice(t.path, t.speed);
          OpenDevice(r.path, r.speed);
          return 0;
        }
      } catch (const SerialError& e) {
        r.fault = e.what();
        return kErrorDevice;
      }
    }
    // The handler opens the whole pair, as after a device error; still gone,
    // the next transfer tries again.
    if (!Reopen(reopen, rx)) return kErrorDevice;
    return DeviceOf(tx) && DeviceOf(rx) ? 0 : kErrorDevice;
  }

  // Keeps for TakeLate what comes on device for the receive channel rx until
  // until or until want bytes came (what is waiting, at least).
  void Keep(Device& device, int32_t rx, Clock::time_point until, std::size_t want) {
    uint8_t bytes[256];
    for (std::size_t kept = 0; kept < want;) {
      std::size_t got = 0;
      const Io io = device.Read(bytes, std::min(want - kept, sizeof bytes), until, got);
      if (io == Io::kError) return;
      KeepLate(rx, bytes, got);
      kept += got;
      if (io != Io::kDone) return;
    }
  }

  mutable platform::Mutex lock_;
  std::map<int32_t, Channel> channels_;
  std::map<Path, std::shared_ptr<Device>> devices_;  // by path, while open
  SetAsideWatcher setAside_;

 private:
  // Time of n bytes on the wire, to the microsecond, at the protocol's speed
  // whatever speed a channel was opened at: a faster line only has its reply
  // waited for a little longer.
  static std::chrono::microseconds WireTime(std::size_t n) {
    return std::chrono::duration_cast<std::chrono::microseconds>(ports::WireTime(n));
  }

  std::atomic<int64_t> replyTimeout_;  // ms
};

}  // namespace dravink::ports
