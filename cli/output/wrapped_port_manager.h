// A port manager that passes every call on to another: the base of the
// host's wrappers that watch some of them (the trace, the replies kept).
#pragma once

#include "link/port_manager.h"

namespace dravink::cli {

// Forwards each port manager call unchanged to the manager it was built over. A wrapper derives
// from it, overrides just the calls it wants to see, and reaches the real manager through the
// shared reference. Wrappers can be stacked, since each is itself a port manager.
class WrappedPortManager : public link::PortManager {
 public:
  // Held by reference and not owned: the inner manager must outlive the wrapper.
  explicit WrappedPortManager(link::PortManager& inner) : inner_(inner) {}

  int32_t GetError(int32_t channel) override { return inner_.GetError(channel); }
  void SetError(int32_t channel, int32_t code) override { inner_.SetError(channel, code); }
  void SetStatus(int32_t channel, uint8_t status) override { inner_.SetStatus(channel, status); }
  uint8_t GetStatus(int32_t channel) override { return inner_.GetStatus(channel); }
  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override {
    inner_.SetReplyCheck(channel, validator);
  }
  void SetReopenHandler(int32_t channel, link::ReopenHandler handler) override {
    inner_.SetReopenHandler(channel, handler);
  }
  void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                int32_t d) override {
    inner_.OpenPort(channel, a, speed, b, c, d);
  }
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override {
    return inner_.Transfer(requests, count);
  }
  link::TransferRequest MakeRequest(int32_t channel, int32_t channel2, const uint8_t* frame,
                                    int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                    int32_t a, int32_t b) override {
    return inner_.MakeRequest(channel, channel2, frame, frameLength, buffer, replyLength, a, b);
  }

 protected:
  // Protected, so that code outside cannot destroy a wrapper through this base type.
  ~WrappedPortManager() = default;

  // Open to derived classes, whose overrides must forward the call themselves.
  link::PortManager& inner_;
};

}  // namespace dravink::cli
