#include "cli/session/kept_replies.h"

namespace dravink::cli {

std::string KeptReplies::Last(int32_t channel) {
  platform::MutexGuard lock(lock_);
  const auto it = last_.find(channel);
  return it == last_.end() ? std::string() : it->second;
}

void KeptReplies::Forget(int32_t channel) {
  platform::MutexGuard lock(lock_);
  last_.erase(channel);
}

void KeptReplies::SetReplyCheck(int32_t channel, link::ReplyValidator validator) {
  {
    platform::MutexGuard lock(lock_);
    validators_[channel] = validator;
  }
  inner_.SetReplyCheck(channel, {&KeptReplies::Validate, this});
}

bool KeptReplies::Validate(void* data, uint8_t channel, const uint8_t* reply, int32_t ignored,
                           const uint8_t& received, const uint8_t& expected) {
  auto& self = *static_cast<KeptReplies*>(data);
  link::ReplyValidator inner;
  {
    platform::MutexGuard lock(self.lock_);
    inner = self.validators_[channel];
  }
  const bool accepted = inner.code ? inner(channel, reply, ignored, received, expected) : true;
  platform::MutexGuard lock(self.lock_);
  if (accepted)
    self.last_[channel].assign(reinterpret_cast<const char*>(reply), received);
  else
    self.last_.erase(channel);
  return accepted;
}

}  // namespace dravink::cli
