// The last reply each receive channel brought, kept by a port manager that
// wraps the real one: what a command shows beside the driver's figure when
// the driver changed the dispenser's (the cap on the running money).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cli/output/wrapped_port_manager.h"
#include "link/port_manager.h"
#include "platform/line_lock.h"

namespace dravink::cli {

class KeptReplies final : public WrappedPortManager {
 public:
  explicit KeptReplies(link::PortManager& inner) : WrappedPortManager(inner) {}

  // The reply the driver's check accepted last on channel since Forget;
  // empty when none.
  std::string Last(int32_t channel);
  void Forget(int32_t channel);

  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override;

 private:
  static bool Validate(void* self, uint8_t channel, const uint8_t* reply, int32_t ignored,
                       const uint8_t& received, const uint8_t& expected);

  platform::Mutex lock_;  // lines run on threads of their own
  std::map<int32_t, link::ReplyValidator> validators_;
  std::map<int32_t, std::string> last_;
};

}  // namespace dravink::cli
