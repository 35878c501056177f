/*
 * Plays the port manager for the driver: each overridden call logs itself through Record, which
 * may raise a planned HostError, before it changes a channel's state. MakeRequest keeps the
 * pointers it is given and hides an index to them in the returned request; Transfer reads that
 * index back, takes the next scripted reply, fills the receive buffer and lets the registered
 * validator judge it. One mutex guards all the state, and the query methods return copies, so a
 * test may look while driver threads run.
 */
#include "support/scripted_port_manager.h"

#include <algorithm>
#include <cstring>

#include "link/frame.h"

namespace dravink::testing {

// The check byte covers the payload alone, without STX: "01S10" becomes seven bytes, one STX, the
// five characters and the check byte.
std::string Framed(std::string_view payload) {
  std::string frame(1, static_cast<char>(link::kStx));
  frame += payload;
  frame += static_cast<char>(
      link::CheckByte(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  return frame;
}

void ScriptedPortManager::Script(Reply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

// Counts calls from now on, starting at 1. A second RaiseAt for the same op replaces the pending
// one, and a count below 1 steps past zero without raising.
void ScriptedPortManager::RaiseAt(Op op, int nth) {
  std::lock_guard lock(mutex_);
  raiseIn_[op] = nth;
}

// Bypasses Record, so setting up an error code neither shows in Calls nor uses up a RaiseAt for
// SetError.
void ScriptedPortManager::SetErrorCode(int32_t channel, int32_t code) {
  std::lock_guard lock(mutex_);
  error_[channel] = code;
}

std::vector<Call> ScriptedPortManager::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<Op> ScriptedPortManager::Ops() const {
  std::lock_guard lock(mutex_);
  std::vector<Op> ops;
  for (const auto& call : calls_) ops.push_back(call.op);
  return ops;
}

std::vector<std::string> ScriptedPortManager::Frames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> frames;
  // args[2] is the frame length as MakeRequest records it; receive requests have 0 there and are
  // left out.
  for (const auto& call : calls_)
    if (call.op == Op::MakeRequest && call.args[2] > 0) frames.push_back(call.frame);
  return frames;
}

std::vector<std::string> ScriptedPortManager::Payloads() const {
  std::vector<std::string> payloads;
  for (const auto& frame : Frames()) payloads.push_back(frame.substr(1, frame.size() - 2));
  return payloads;
}

// Empties the log only: queued replies, pending raises, channel states and requests already handed
// out stay in force.
void ScriptedPortManager::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

uint8_t ScriptedPortManager::StatusOf(int32_t channel) const {
  std::lock_guard lock(mutex_);
  auto it = status_.find(channel);
  return it == status_.end() ? 0 : it->second;
}

int32_t ScriptedPortManager::ErrorOf(int32_t channel) const {
  std::lock_guard lock(mutex_);
  auto it = error_.find(channel);
  return it == error_.end() ? 0 : it->second;
}

bool ScriptedPortManager::HasValidator(int32_t channel) const {
  std::lock_guard lock(mutex_);
  return validators_.count(channel) != 0;
}

// Throws std::out_of_range when the channel has no validator; HasValidator tells beforehand.
link::ReplyValidator ScriptedPortManager::ValidatorOf(int32_t channel) const {
  std::lock_guard lock(mutex_);
  return validators_.at(channel);
}

link::ReopenHandler ScriptedPortManager::ReopenHandlerOf(int32_t channel) const {
  std::lock_guard lock(mutex_);
  return reopen_.at(channel);
}

// The unused lock parameter makes callers show that they hold the mutex. The call is logged before
// the raise, so a call that fails still appears in Calls.
void ScriptedPortManager::Record(std::unique_lock<std::recursive_mutex>&, Op op,
                                 std::vector<int64_t> args, std::string frame) {
  calls_.push_back(Call{op, std::move(args), std::move(frame)});
  auto it = raiseIn_.find(op);
  // With RaiseAt(op, 2) the first call leaves 1, the second reaches 0 and throws, and the third
  // passes because the entry is erased first.
  if (it != raiseIn_.end() && --it->second == 0) {
    raiseIn_.erase(it);
    throw HostError(op);
  }
}

int32_t ScriptedPortManager::GetError(int32_t channel) {
  std::unique_lock lock(mutex_);
  Record(lock, Op::GetError, {channel});
  return error_[channel];
}

void ScriptedPortManager::SetError(int32_t channel, int32_t code) {
  std::unique_lock lock(mutex_);
  Record(lock, Op::SetError, {channel, code});
  error_[channel] = code;
}

void ScriptedPortManager::SetStatus(int32_t channel, uint8_t status) {
  std::unique_lock lock(mutex_);
  Record(lock, Op::SetStatus, {channel, status});
  status_[channel] = status;
}

uint8_t ScriptedPortManager::GetStatus(int32_t channel) {
  std::unique_lock lock(mutex_);
  Record(lock, Op::GetStatus, {channel});
  return status_[channel];
}

void ScriptedPortManager::SetReplyCheck(int32_t channel, link::ReplyValidator validator) {
  std::unique_lock lock(mutex_);
  Record(lock, Op::SetReplyCheck, {channel});
  validators_[channel] = validator;
}

void ScriptedPortManager::SetReopenHandler(int32_t channel, link::ReopenHandler handler) {
  std::unique_lock lock(mutex_);
  Record(lock, Op::SetReopenHandler, {channel});
  reopen_[channel] = handler;
}

void ScriptedPortManager::OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                                   int32_t d) {
  std::unique_lock lock(mutex_);
  Record(lock, Op::OpenPort, {channel, a, speed, b, c, d});
}

link::TransferRequest ScriptedPortManager::MakeRequest(int32_t channel, int32_t channel2,
                                                       const uint8_t* frame, int32_t frameLength,
                                                       uint8_t* buffer, int32_t replyLength,
                                                       int32_t a, int32_t b) {
  std::unique_lock lock(mutex_);
  std::string sent;
  // Copies the bytes now, so later changes to the driver's buffer cannot alter the log. A zero
  // length leaves the frame pointer unread.
  if (frameLength > 0) sent.assign(reinterpret_cast<const char*>(frame), frameLength);
  Record(lock, Op::MakeRequest, {channel, channel2, frameLength, replyLength, a, b}, sent);
  link::TransferRequest request;
  // The first request gets 0. Entries are not removed from requests_, so an index stays good for
  // the manager's whole life.
  const auto index = static_cast<uint32_t>(requests_.size());
  std::memcpy(request.bytes.data(), &index, sizeof index);
  requests_.push_back(Request{channel, frame, frameLength, buffer, replyLength});
  return request;
}

int32_t ScriptedPortManager::Transfer(const link::TransferRequest* requests, int32_t count) {
  std::unique_lock lock(mutex_);
  std::vector<int64_t> args;
  const Request* receive = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t index;
    std::memcpy(&index, requests[i].bytes.data(), sizeof index);
    const Request& r = requests_.at(index);
    args.push_back(r.channel);
    // The first request without a frame is taken as the receiving one; further ones only add their
    // channel to the log.
    if (r.frameLength == 0 && receive == nullptr) receive = &requests_.at(index);
  }
  // A raise here comes before the script is touched, so the same reply still waits for the next
  // Transfer.
  Record(lock, Op::Transfer, args);
  Reply reply = script_.empty() ? Reply{"", link::kStatusNoAnswer} : script_.front();
  if (!script_.empty()) script_.pop_front();
  // A transfer that only sends has used up its scripted reply too, but the bytes are dropped.
  if (receive == nullptr) return reply.result;
  // A copy, because the lock is released below: a MakeRequest on another thread could then
  // reallocate requests_ and leave receive dangling.
  const Request rx = *receive;
  // Limited by the buffer size, not by replyLength, so an overlong reply reaches the validator
  // with received above expected.
  const std::size_t n = std::min<std::size_t>(reply.bytes.size(), link::kBufferSize);
  std::memcpy(rx.buffer, reply.bytes.data(), n);
  if (reply.status != 0) {
    status_[rx.channel] = static_cast<uint8_t>(reply.status);
  } else if (reply.validate && validators_.count(rx.channel)) {
    const link::ReplyValidator validator = validators_[rx.channel];
    const auto received = static_cast<uint8_t>(n);
    const auto expected = static_cast<uint8_t>(rx.replyLength);
    lock.unlock();  // the validator calls back into SetStatus and SetError
    validator(static_cast<uint8_t>(rx.channel), rx.buffer, 0, received, expected);
    lock.lock();
    if (reply.statusAfterCheck != 0)
      status_[rx.channel] = static_cast<uint8_t>(reply.statusAfterCheck);
    // Unlike RaiseAt, this fails after the buffer is filled and the status stored, so the driver
    // meets the exception with the reply already judged.
    if (reply.raiseAfterCheck) throw HostError(Op::Transfer);
  }
  return reply.result;
}

}  // namespace dravink::testing
