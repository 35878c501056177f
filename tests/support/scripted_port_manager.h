// A port manager for tests: records every call with its arguments in order,
// and answers from a script — replies written into the receive buffer,
// statuses, Transfer results, and a host error raised at any chosen call.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_manager.h"

namespace dravink::testing {

enum class Op {
  GetError,
  SetError,
  SetStatus,
  GetStatus,
  SetReplyCheck,
  SetReopenHandler,
  OpenPort,
  Transfer,
  MakeRequest
};

struct Call {
  Op op;
  std::vector<int64_t> args;  // in the order the driver passed them
  std::string frame;          // MakeRequest: the frame bytes it was given
};

// What the scripted host raises.
struct HostError : std::runtime_error {
  explicit HostError(Op at) : std::runtime_error("host error"), op(at) {}
  Op op;
};

// One scripted Transfer.
struct Reply {
  std::string bytes;     // written at the start of the receive buffer
  int status = 0;        // nonzero: the port manager sets it itself (2: nothing arrived)
  int32_t result = 0;    // what Transfer returns
  bool validate = true;  // pass the bytes to the registered validator
  // After the validator: the status the port manager then stores itself
  // (nonzero), and whether Transfer then raises HostError.
  int statusAfterCheck = 0;
  bool raiseAfterCheck = false;
};

// A valid reply frame: STX, payload, check byte.
std::string Framed(std::string_view payload);

class ScriptedPortManager : public link::PortManager {
 public:
  // The script, consumed in order. A Transfer with nothing scripted gets no answer.
  void Answer(std::string_view payload) { Script(Reply{Framed(payload)}); }
  void Script(Reply reply);
  void NoAnswer() { Script(Reply{"", link::kStatusNoAnswer}); }
  // The nth call of op from now on raises HostError.
  void RaiseAt(Op op, int nth = 1);
  void SetErrorCode(int32_t channel, int32_t code);

  // What was recorded.
  std::vector<Call> Calls() const;
  std::vector<Op> Ops() const;
  std::vector<std::string> Frames() const;    // frames sent, in order
  std::vector<std::string> Payloads() const;  // their payloads
  void ClearCalls();
  uint8_t StatusOf(int32_t channel) const;
  int32_t ErrorOf(int32_t channel) const;
  bool HasValidator(int32_t channel) const;
  link::ReplyValidator ValidatorOf(int32_t channel) const;
  link::ReopenHandler ReopenHandlerOf(int32_t channel) const;

  // link::PortManager
  int32_t GetError(int32_t channel) override;
  void SetError(int32_t channel, int32_t code) override;
  void SetStatus(int32_t channel, uint8_t status) override;
  uint8_t GetStatus(int32_t channel) override;
  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override;
  void SetReopenHandler(int32_t channel, link::ReopenHandler handler) override;
  void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                int32_t d) override;
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override;
  link::TransferRequest MakeRequest(int32_t channel, int32_t channel2, const uint8_t* frame,
                                    int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                    int32_t a, int32_t b) override;

 private:
  struct Request {
    int32_t channel;
    const uint8_t* frame;
    int32_t frameLength;
    uint8_t* buffer;
    int32_t replyLength;
  };
  void Record(std::unique_lock<std::recursive_mutex>& lock, Op op, std::vector<int64_t> args,
              std::string frame = {});

  mutable std::recursive_mutex mutex_;
  std::vector<Call> calls_;
  std::deque<Reply> script_;
  std::map<Op, int> raiseIn_;
  std::vector<Request> requests_;
  std::map<int32_t, uint8_t> status_;
  std::map<int32_t, int32_t> error_;
  std::map<int32_t, link::ReplyValidator> validators_;
  std::map<int32_t, link::ReopenHandler> reopen_;
};

}  // namespace dravink::testing
