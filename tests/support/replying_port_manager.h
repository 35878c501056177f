// A port manager for one line whose replies a subclass makes up in Transfer:
// it keeps the receive buffer and the validator the driver registers, and
// the status and error code that the validator stores.
#pragma once

#include <cstdint>

#include "link/port_manager.h"

namespace dravink::testing {

class ReplyingPortManager : public link::PortManager {
 public:
  int32_t GetError(int32_t) override { return error_; }
  void SetError(int32_t, int32_t code) override { error_ = code; }
  void SetStatus(int32_t, uint8_t status) override { status_ = status; }
  uint8_t GetStatus(int32_t) override { return status_; }
  void SetReplyCheck(int32_t, link::ReplyValidator validator) override { validator_ = validator; }
  void SetReopenHandler(int32_t, link::ReopenHandler) override {}
  void OpenPort(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  link::TransferRequest MakeRequest(int32_t, int32_t, const uint8_t*, int32_t frameLength,
                                    uint8_t* buffer, int32_t replyLength, int32_t,
                                    int32_t) override {
    if (frameLength == 0) buffer_ = buffer, expected_ = static_cast<uint8_t>(replyLength);
    return {};
  }

 protected:
  // The first received bytes of buffer_ arrived: the validator judges them.
  void Received(uint8_t received) { validator_(2, buffer_, 0, received, expected_); }

  uint8_t* buffer_ = nullptr;  // the receive request's
  uint8_t expected_ = 0;       // its reply length
  uint8_t status_ = link::kStatusGood;

 private:
  link::ReplyValidator validator_;
  int32_t error_ = 0;
};

}  // namespace dravink::testing
