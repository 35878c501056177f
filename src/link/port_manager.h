// The host's port manager as the driver sees it. The driver never owns a
// port: every open, send and receive goes through these operations. The
// Windows module adapts the host's object to this interface, the command-line
// host implements it over real serial devices, and tests script it.
#pragma once

#include <array>
#include <cstdint>

namespace dravink::link {

// Made by MakeRequest and handed back to Transfer; the driver never looks in.
struct TransferRequest {
  std::array<uint8_t, 24> bytes{};
};
static_assert(sizeof(TransferRequest) == 24);

// The reply validator registered for a receive channel: code(data, …), like a
// method pointer. Lengths are read through their addresses.
struct ReplyValidator {
  using Code = bool (*)(void* data, uint8_t channel, const uint8_t* reply, int32_t ignored,
                        const uint8_t& received, const uint8_t& expected);
  Code code = nullptr;
  void* data = nullptr;

  bool operator()(uint8_t channel, const uint8_t* reply, int32_t ignored, const uint8_t& received,
                  const uint8_t& expected) const {
    return code(data, channel, reply, ignored, received, expected);
  }
};

// The handler the port manager calls when a channel is to be opened again.
struct ReopenHandler {
  using Code = void (*)(void* data, int32_t channel);
  Code code = nullptr;
  void* data = nullptr;

  void operator()(int32_t channel) const { code(data, channel); }
};

// Receive-channel statuses.
inline constexpr uint8_t kStatusGood = 1;
inline constexpr uint8_t kStatusNoAnswer = 2;
inline constexpr uint8_t kStatusError = 3;

// Any operation may raise (throw); Exchange and line setup decide what passes.
class PortManager {
 public:
  virtual int32_t GetError(int32_t channel) = 0;                      // 1
  virtual void SetError(int32_t channel, int32_t code) = 0;           // 2
  virtual void SetStatus(int32_t channel, uint8_t status) = 0;        // 3
  virtual uint8_t GetStatus(int32_t channel) = 0;                     // 4
  virtual void SetReplyCheck(int32_t channel, ReplyValidator) = 0;    // 19
  virtual void SetReopenHandler(int32_t channel, ReopenHandler) = 0;  // 21
  virtual void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                        int32_t d) = 0;                                          // 26
  virtual int32_t Transfer(const TransferRequest* requests, int32_t count) = 0;  // 28
  virtual TransferRequest MakeRequest(int32_t channel, int32_t channel2, const uint8_t* frame,
                                      int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                      int32_t a, int32_t b) = 0;  // 29

 protected:
  ~PortManager() = default;
};

}  // namespace dravink::link
