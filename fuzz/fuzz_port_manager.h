// A port manager that answers every transfer with the next reply cut from
// the fuzzer's bytes ([length][bytes…]), validated by the registered
// CheckReply like a real reply; an exhausted input answers nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/frame.h"
#include "tests/support/replying_port_manager.h"

namespace dravink::fuzz {

class FuzzPortManager final : public dravink::testing::ReplyingPortManager {
 public:
  FuzzPortManager(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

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
    Received(length);
    return 0;
  }

 private:
  uint8_t Take() {
    --size_;
    return *data_++;
  }

  const uint8_t* data_;
  std::size_t size_;
};

}  // namespace dravink::fuzz
