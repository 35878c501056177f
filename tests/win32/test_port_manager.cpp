/*
 * Stands in for the host's port manager: an entry the driver may use records its call through
 * Enter first and does its work afterwards, so a raise requested by a test stops it before it
 * changes anything else. An exchange takes two steps. MakeRequest stores a request and returns its
 * index inside an opaque record; Transfer takes a receive and a send record, gets a reply from the
 * attached Peer or the script, and hands it to the validator registered for the receiving channel.
 * One critical section guards the shared state, but is not held while raising or while calling the
 * Peer or validator.
 */
#include "test_port_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace dravink::wine {

namespace {
int64_t Address(const void* p) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

// A position the driver must never call. Its width is unknown, so it cannot
// return: it raises after failing the test.
template <int Position>
void DRAVINK_CALL Unused() {
  ADD_FAILURE() << "the driver called position " << Position << " of the port manager";
  RaiseException(kUnexpectedCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// Instantiates Unused once per position, so that the failure message can name the slot that was
// called.
template <std::size_t... P>
void FillUnused(DravinkPortUnused* slots, std::index_sequence<P...>) {
  ((slots[P] = &Unused<P>), ...);
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const PmCall& call) {
  out << "position " << call.position << " (";
  for (std::size_t i = 0; i < call.args.size(); ++i) out << (i ? ", " : "") << call.args[i];
  out << ")";
  if (!call.frame.empty()) out << " frame " << ::testing::PrintToString(call.frame);
  return out;
}

// Releases the lock on every return path. A thread may take it again while holding it, as critical
// sections are recursive.
class TestPortManager::Hold {
 public:
  explicit Hold(const TestPortManager& pm) : lock_(pm.lock_) { EnterCriticalSection(&lock_); }
  ~Hold() { LeaveCriticalSection(&lock_); }

 private:
  CRITICAL_SECTION& lock_;
};

const DravinkPortManagerTable& TestPortManager::Table() {
  static const DravinkPortManagerTable table = [] {
    DravinkPortManagerTable t;
    // Treats the table as an array of DRAVINK_PM_POSITIONS pointers. The fill has to come before
    // the assignments below, or it would overwrite them.
    FillUnused(reinterpret_cast<DravinkPortUnused*>(&t),
               std::make_index_sequence<DRAVINK_PM_POSITIONS>());
    t.GetError = &GetError;
    t.SetError = &SetError;
    t.SetStatus = &SetStatus;
    t.GetStatus = &GetStatus;
    t.SetReplyCheck = &SetReplyCheck;
    t.SetReopenHandler = &SetReopenHandler;
    t.OpenPort = &OpenPort;
    t.Transfer = &Transfer;
    t.MakeRequest = &MakeRequest;
    return t;
  }();
  return table;
}

TestPortManager::TestPortManager() : view_{{&Table()}, this} {
  InitializeCriticalSection(&lock_);
}

TestPortManager::~TestPortManager() {
  DeleteCriticalSection(&lock_);
}

// The XOR leaves out the leading 0x02: payload "01" gives 0x30 ^ 0x31 = 0x01, so the frame is 02
// 30 31 01.
std::string TestPortManager::Framed(const std::string& payload) {
  char x = 0;
  for (char c : payload) x ^= c;
  return "\x02" + payload + x;
}

void TestPortManager::Script(Reply reply) {
  Hold hold(*this);
  script_.push_back(std::move(reply));
}

void TestPortManager::Attach(Peer* peer) {
  Hold hold(*this);
  peer_ = peer;
}

// A second request for the same position replaces the first, including its count.
void TestPortManager::RaiseAt(int position, const Raised& error, int nth) {
  Hold hold(*this);
  raises_[position] = {nth, error};
}

void TestPortManager::SetErrorCode(int32_t channel, int32_t code) {
  Hold hold(*this);
  errors_[channel] = code;
}

// Returns a copy, so a caller can walk it while another thread adds calls.
std::vector<PmCall> TestPortManager::Calls() const {
  Hold hold(*this);
  return calls_;
}

std::vector<int> TestPortManager::Positions() const {
  std::vector<int> positions;
  for (const PmCall& call : Calls()) positions.push_back(call.position);
  return positions;
}

// Frames are taken from MakeRequest, so one is listed even if no Transfer follows. Requests
// without frame bytes are left out.
std::vector<std::string> TestPortManager::Frames() const {
  std::vector<std::string> frames;
  for (const PmCall& call : Calls())
    if (call.position == DRAVINK_PM_MAKE_REQUEST && !call.frame.empty())
      frames.push_back(call.frame);
  return frames;
}

void TestPortManager::ClearCalls() {
  Hold hold(*this);
  calls_.clear();
}

// The Peer, statuses, errors, registrations and requests_ stay. Keeping requests_ means that
// indexes already handed out still find their request.
void TestPortManager::Reset() {
  Hold hold(*this);
  calls_.clear();
  script_.clear();
  raises_.clear();
}

uint8_t TestPortManager::StatusOf(int32_t channel) const {
  Hold hold(*this);
  auto it = status_.find(channel);
  return it == status_.end() ? 0 : it->second;
}

int32_t TestPortManager::ErrorOf(int32_t channel) const {
  Hold hold(*this);
  auto it = errors_.find(channel);
  return it == errors_.end() ? 0 : it->second;
}

namespace {
// A channel with nothing registered gives an empty method, whose null Code Transfer tests for.
template <class Method>
Method Find(const std::map<int32_t, Method>& registered, int32_t channel) {
  auto it = registered.find(channel);
  return it == registered.end() ? Method{} : it->second;
}
}  // namespace

DravinkReopenHandler TestPortManager::ReopenHandlerOf(int32_t channel) const {
  Hold hold(*this);
  return Find(reopeners_, channel);
}

DravinkReplyCheck TestPortManager::ReplyCheckOf(int32_t channel) const {
  Hold hold(*this);
  return Find(validators_, channel);
}

void TestPortManager::Enter(PmCall call) {
  Raised error;
  {
    Hold hold(*this);
    // Copied out because call is moved from on the next line.
    const int position = call.position;
    calls_.push_back(std::move(call));
    auto it = raises_.find(position);
    // With nth 3 the count goes 3, 2, 1: the first two calls return here and the third reaches 0
    // and raises.
    if (it == raises_.end() || --it->second.first > 0) return;
    error = it->second.second;
    raises_.erase(it);
  }
  // Outside the block because RaiseHost does not return: the lock must be free before any handler
  // runs.
  RaiseHost(error);
}

int32_t TestPortManager::GetError(DravinkPortManager* self, int32_t channel) {
  TestPortManager& pm = Of(self);
  pm.Enter({DRAVINK_PM_GET_ERROR, {channel}, {}});
  return pm.ErrorOf(channel);
}

void TestPortManager::SetError(DravinkPortManager* self, int32_t channel, int32_t code) {
  TestPortManager& pm = Of(self);
  pm.Enter({DRAVINK_PM_SET_ERROR, {channel, code}, {}});
  pm.SetErrorCode(channel, code);
}

void TestPortManager::SetStatus(DravinkPortManager* self, int32_t channel, uint32_t status) {
  TestPortManager& pm = Of(self);
  pm.Enter({DRAVINK_PM_SET_STATUS, {channel, status}, {}});
  Hold hold(pm);
  // Only the low byte is kept, so 0x102 is stored as 2, while the recorded call has the full
  // value.
  pm.status_[channel] = static_cast<uint8_t>(status);
}

uint8_t TestPortManager::GetStatus(DravinkPortManager* self, int32_t channel) {
  TestPortManager& pm = Of(self);
  pm.Enter({DRAVINK_PM_GET_STATUS, {channel}, {}});
  return pm.StatusOf(channel);
}

// Code and Data are recorded as plain addresses, which makes calls comparable. If Enter raises,
// the channel keeps its earlier registration.
template <class Method>
void TestPortManager::Register(int position, int32_t channel, const Method& method,
                               std::map<int32_t, Method>& registered) {
  Enter({position,
         {channel, Address(reinterpret_cast<void*>(method.Code)), Address(method.Data)},
         {}});
  Hold hold(*this);
  registered[channel] = method;
}

void TestPortManager::SetReplyCheck(DravinkPortManager* self, int32_t channel,
                                    DravinkReplyCheck validator) {
  TestPortManager& pm = Of(self);
  pm.Register(DRAVINK_PM_SET_REPLY_CHECK, channel, validator, pm.validators_);
}

void TestPortManager::SetReopenHandler(DravinkPortManager* self, int32_t channel,
                                       DravinkReopenHandler handler) {
  TestPortManager& pm = Of(self);
  pm.Register(DRAVINK_PM_SET_REOPEN_HANDLER, channel, handler, pm.reopeners_);
}

void TestPortManager::OpenPort(DravinkPortManager* self, int32_t channel, int32_t mode,
                               int32_t speed, int32_t buffer, int32_t format, int32_t flags) {
  // Opens nothing: the record is the whole effect.
  Of(self).Enter({DRAVINK_PM_OPEN_PORT, {channel, mode, speed, buffer, format, flags}, {}});
}

void TestPortManager::MakeRequest(DravinkTransferRequest* result, DravinkPortManager* self,
                                  int32_t channel, int32_t channel2, const uint8_t* frame,
                                  int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                  int32_t a, int32_t b) {
  TestPortManager& pm = Of(self);
  // A negative length counts as no bytes instead of turning into a huge size; the recorded
  // argument keeps the negative value.
  const std::string bytes(reinterpret_cast<const char*>(frame), std::max(frameLength, 0));
  pm.Enter({DRAVINK_PM_MAKE_REQUEST, {channel, channel2, frameLength, replyLength, a, b}, bytes});
  Hold hold(pm);
  // The request names its record here; the driver only hands it back.
  const uint32_t index = static_cast<uint32_t>(pm.requests_.size());
  // The index is the size before this push, so the first request is 0. Only the pointer to buffer
  // is stored, so the buffer must live until Transfer has filled it.
  pm.requests_.push_back({channel, bytes, buffer, replyLength});
  // Gives the bytes beyond the index a defined, nonzero value.
  std::memset(result->Bytes, 0xA5, sizeof result->Bytes);
  std::memcpy(result->Bytes, &index, sizeof index);
}

int32_t TestPortManager::Transfer(DravinkPortManager* self, const DravinkTransferRequest* pair,
                                  int32_t count) {
  TestPortManager& pm = Of(self);
  uint32_t index[2];
  // pair[0] is the receive request and pair[1] the send request. Both are read whatever count
  // says; count is only recorded.
  std::memcpy(&index[0], pair[0].Bytes, sizeof index[0]);
  std::memcpy(&index[1], pair[1].Bytes, sizeof index[1]);
  pm.Enter({DRAVINK_PM_TRANSFER, {count, index[0], index[1]}, {}});

  Request receive, send;
  // Starts as no answer with result 0, which is what remains when there is neither a Peer nor a
  // scripted reply.
  Reply reply{{}, 0, false};
  Peer* peer;
  {
    Hold hold(pm);
    // Copied under the lock, because a MakeRequest on another thread may reallocate requests_.
    // at() throws for an index that was not handed out.
    receive = pm.requests_.at(index[0]);
    send = pm.requests_.at(index[1]);
    peer = pm.peer_;
    if (peer == nullptr && !pm.script_.empty()) {
      reply = pm.script_.front();
      pm.script_.pop_front();
    }
  }
  // Called without the lock, so an Answer that is slow or blocks does not hold up other threads'
  // calls.
  if (peer != nullptr) reply = peer->Answer(send.channel, send.frame, receive.replyLength);
  // The receive buffer stays untouched and the validator is not called.
  if (!reply.arrives) {
    Hold hold(pm);
    pm.status_[receive.channel] = DRAVINK_STATUS_NO_ANSWER;
    return reply.result;
  }
  // The limit is 255 bytes, not replyLength, so a reply longer than requested still reaches the
  // buffer, which needs room for it.
  std::memcpy(receive.buffer, reply.bytes.data(), std::min<std::size_t>(reply.bytes.size(), 255));
  const DravinkReplyCheck validator = pm.ReplyCheckOf(receive.channel);
  if (validator.Code != nullptr) {
    // The validator gets both lengths by address, as single bytes. For Framed("01S11") received is
    // 7: the lead byte, five of payload and the XOR.
    const uint8_t received = static_cast<uint8_t>(reply.bytes.size());
    const uint8_t expected = static_cast<uint8_t>(receive.replyLength);
    validator.Code(validator.Data, static_cast<uint32_t>(receive.channel), receive.buffer, 0,
                   &received, &expected);
  }
  // The reply's own result goes back, whatever the validator made of the bytes.
  return reply.result;
}

}  // namespace dravink::wine
