// What a serial port manager keeps for each channel on the driver's behalf:
// the device it is mapped to, the status and error code that the validator
// stores, the routines the driver registers. The termios and the COM-port
// managers keep the same book and differ only in their devices.
#pragma once

#include <cstdint>
#include <map>

#include "link/port_manager.h"
#include "platform/line_lock.h"

namespace dravink::cli {

template <class Path>
class ChannelBook : public link::PortManager {
 public:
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

 protected:
  struct Channel {
    Path path;
    bool opened = false;  // set by OpenPort: a lost device is opened again
    int32_t speed = 9600;
    uint8_t status = link::kStatusGood;
    int32_t error = 0;
    link::ReplyValidator validator;
    link::ReopenHandler reopen;
  };

  ~ChannelBook() = default;
  Channel& At(int32_t channel) { return channels_[channel]; }  // under lock_

  mutable platform::LineLock lock_;
  std::map<int32_t, Channel> channels_;
};

}  // namespace dravink::cli
