// A port manager with simulated dispensers behind it, in process: line L
// sends on channel L and receives on channel L + 1, and its bus answers the
// frames sent on it. Statuses, error codes, validators and reopen handlers
// are kept per channel as a host's port manager keeps them.
//
// Thread safety: exchanges on different lines run side by side; one line
// carries one exchange at a time, as a serial line does. A transfer
// allocates nothing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "link/port_manager.h"
#include "platform/line_lock.h"
#include "sim/bus.h"
#include "sim/clock.h"

namespace dravink::sim {

class SimPortManager final : public link::PortManager {
 public:
  static constexpr int32_t kChannels = 64;  // channels 1..64, so lines 1..63

  // What Transfer returns besides 0: requests not made here or without a
  // send request, and a channel outside 1..kChannels.
  static constexpr int32_t kBadRequest = -1;
  static constexpr int32_t kBadChannel = -2;

  explicit SimPortManager(const Clock& clock);

  // The bus of line 1..kChannels - 1.
  Bus& LineBus(int32_t line);
  Dispenser& AddDispenser(int32_t line, uint8_t address) { return LineBus(line).Add(address); }

  // Latency emulation. With a sleep function, each transfer sleeps the
  // delay of a delay fault, and with wireTime also the bytes' time on the
  // wire at 9600 bit/s. Set before the first transfer.
  using Sleep = std::function<void(std::chrono::nanoseconds)>;
  void SetSleep(Sleep sleep, bool wireTime);
  // A reply delayed by this much or more counts as no answer; 0: none is
  // too late. Set before the first transfer.
  void SetReplyTimeout(Millis timeout) { timeout_ = timeout; }
  // What the line's transfers took, emulated or not, summed.
  std::chrono::nanoseconds Latency(int32_t line) const;

  // What the driver registered and called.
  struct OpenCall {
    int32_t channel, a, speed, b, c, d;
    bool operator==(const OpenCall&) const = default;
  };
  std::vector<OpenCall> OpenCalls() const;
  link::ReplyValidator ValidatorOf(int32_t channel) const;
  link::ReopenHandler ReopenHandlerOf(int32_t channel) const;
  // Runs the reopen handler registered for channel; false when none is.
  bool Reopen(int32_t channel);

  // link::PortManager
  int32_t GetError(int32_t channel) override;
  void SetError(int32_t channel, int32_t code) override;
  void SetStatus(int32_t channel, uint8_t status) override;
  uint8_t GetStatus(int32_t channel) override;
  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override;
  void SetReopenHandler(int32_t channel, link::ReopenHandler handler) override;
  void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                int32_t d) override;
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override;
  link::TransferRequest MakeRequest(int32_t channel, int32_t channel2, const uint8_t* frame,
                                    int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                    int32_t a, int32_t b) override;

 private:
  struct Channel {
    std::atomic<uint8_t> status{link::kStatusGood};  // as a port manager opens a channel
    std::atomic<int32_t> error{0};
    mutable platform::Mutex lock;  // for the two method pointers
    link::ReplyValidator validator;
    link::ReopenHandler reopen;
  };
  struct Line {
    explicit Line(const Clock& clock) : bus(clock) {}
    platform::Mutex lock;  // one exchange at a time
    Bus bus;
    std::atomic<int64_t> latency{0};  // nanoseconds
  };

  static bool IsChannel(int32_t channel) { return channel >= 1 && channel <= kChannels; }
  Channel* ChannelAt(int32_t channel);
  const Channel* ChannelAt(int32_t channel) const;
  void Take(Line& line, Answer& answer);

  std::array<Channel, kChannels + 1> channels_;  // [0] unused
  std::vector<std::unique_ptr<Line>> lines_;     // [line - 1], made once
  Sleep sleep_;
  bool wireTime_ = false;
  Millis timeout_{0};
  mutable platform::Mutex recordLock_;
  std::vector<OpenCall> opens_;
};

}  // namespace dravink::sim
