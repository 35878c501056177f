// The last reply each receive channel brought, kept by a port manager that
// wraps the real one: what a command shows beside the driver's figure when
// the driver changed the dispenser's (the cap on the running money).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "link/port_manager.h"
#include "platform/line_lock.h"

namespace dravink::cli {

class KeptReplies final : public link::PortManager {
 public:
  explicit KeptReplies(link::PortManager& inner) : inner_(inner) {}

  // The reply the driver's check accepted last on channel since Forget;
  // empty when none.
  std::string Last(int32_t channel);
  void Forget(int32_t channel);

  int32_t GetError(int32_t channel) override { return inner_.GetError(channel); }
  void SetError(int32_t channel, int32_t code) override { inner_.SetError(channel, code); }
  void SetStatus(int32_t channel, uint8_t status) override { inner_.SetStatus(channel, status); }
  uint8_t GetStatus(int32_t channel) override { return inner_.GetStatus(channel); }
  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override;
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

 private:
  static bool Validate(void* self, uint8_t channel, const uint8_t* reply, int32_t ignored,
                       const uint8_t& received, const uint8_t& expected);

  link::PortManager& inner_;
  platform::Mutex lock_;  // lines run on threads of their own
  std::map<int32_t, link::ReplyValidator> validators_;
  std::map<int32_t, std::string> last_;
};

}  // namespace dravink::cli
