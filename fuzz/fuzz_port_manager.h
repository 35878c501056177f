// A port manager that answers every transfer with the next reply cut from
// the fuzzer's bytes ([length][bytes…]), validated by the registered
// CheckReply like a real reply; an exhausted input answers nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/frame.h"
#include "link/port_manager.h"

namespace dravink::fuzz {

class FuzzPortManager final : public link::PortManager {
 public:
  FuzzPortManager(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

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
  int32_t Transfer(const link::TransferRequest*, int32_t) override {
    if (size_ == 0) {
      status_ = link::kStatusNoAnswer;
      return 0;
    }
    // The length byte's top bit makes the transfer itself fail.
    const uint8_t head = Take();
    if (head & 0x80) return head;
    const auto length = static_cast<uint8_t>(head < size_ ? head : size_);
    std::memcpy(buffer_, data_, length);
    data_ += length, size_ -= length;
    const uint8_t received = length;
    validator_(2, buffer_, 0, received, expected_);
    return 0;
  }

 private:
  uint8_t Take() {
    --size_;
    return *data_++;
  }

  const uint8_t* data_;
  std::size_t size_;
  link::ReplyValidator validator_;
  uint8_t* buffer_ = nullptr;
  uint8_t expected_ = 0;
  uint8_t status_ = link::kStatusGood;
  int32_t error_ = 0;
};

}  // namespace dravink::fuzz
