// The test host's port manager: the object the driver calls by position.
// It records every call with its arguments, answers transfers from a script
// through the validator the driver registered, and raises the host's own
// structured exceptions where a test asks. Every other position of its
// table fails the test.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "dravink/host.h"
#include "raised.h"

namespace dravink::wine {

struct PmCall {
  int position;
  std::vector<int64_t> args;  // after Self (MakeRequest: after the result area, too)
  std::string frame;          // MakeRequest: the frame bytes it was given
  bool operator==(const PmCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PmCall& call);

// One scripted Transfer.
struct Reply {
  std::string bytes;    // written at the start of the receive buffer, then validated
  int32_t result = 0;   // what Transfer returns
  bool arrives = true;  // false: nothing arrives, the receive channel's status becomes 2
};

// What answers the frames the driver sends: by default the script below;
// a dispenser simulator can take its place for whole flows.
class Peer {
 public:
  // The reply to frame, sent on channel; replyLength is what the driver expects.
  virtual Reply Answer(int32_t channel, const std::string& frame, int32_t replyLength) = 0;

 protected:
  ~Peer() = default;
};

// The unused positions raise this after failing the test.
inline constexpr DWORD kUnexpectedCode = 0xE0554E58;

class TestPortManager {
 public:
  TestPortManager();
  ~TestPortManager();
  TestPortManager(const TestPortManager&) = delete;
  TestPortManager& operator=(const TestPortManager&) = delete;

  DravinkPortManager* Host() { return &view_.host; }

  // The script. Transfers with nothing scripted get no answer.
  void Script(Reply reply);
  // Replaces the script; nullptr goes back to it.
  void Attach(Peer* peer);
  void Answer(const std::string& payload) { Script({Framed(payload)}); }
  // The nth call of position from now on is recorded, then raises error.
  void RaiseAt(int position, const Raised& error, int nth = 1);
  void SetErrorCode(int32_t channel, int32_t code);

  // What was recorded.
  std::vector<PmCall> Calls() const;
  std::vector<int> Positions() const;
  std::vector<std::string> Frames() const;  // frames sent, in order
  void ClearCalls();
  // Forgets the calls, the script and the raises not yet made.
  void Reset();
  uint8_t StatusOf(int32_t channel) const;
  int32_t ErrorOf(int32_t channel) const;
  DravinkReopenHandler ReopenHandlerOf(int32_t channel) const;
  DravinkReplyCheck ReplyCheckOf(int32_t channel) const;

  // STX, payload, XOR of the payload.
  static std::string Framed(const std::string& payload);

 private:
  struct View {
    DravinkPortManager host;  // first: what the driver holds
    TestPortManager* owner;
  };
  struct Request {
    int32_t channel;
    std::string frame;
    uint8_t* buffer;
    int32_t replyLength;
  };
  class Hold;

  static TestPortManager& Of(DravinkPortManager* self) {
    return *reinterpret_cast<View*>(self)->owner;
  }
  // Records the call, then raises when the script says so.
  void Enter(PmCall call);
  // Records a registration of a method pointer, then keeps it for channel.
  template <class Method>
  void Register(int position, int32_t channel, const Method& method,
                std::map<int32_t, Method>& registered);

  static int32_t DRAVINK_CALL GetError(DravinkPortManager*, int32_t channel);
  static void DRAVINK_CALL SetError(DravinkPortManager*, int32_t channel, int32_t code);
  static void DRAVINK_CALL SetStatus(DravinkPortManager*, int32_t channel, uint32_t status);
  static uint8_t DRAVINK_CALL GetStatus(DravinkPortManager*, int32_t channel);
  static void DRAVINK_CALL SetReplyCheck(DravinkPortManager*, int32_t channel, DravinkReplyCheck);
  static void DRAVINK_CALL SetReopenHandler(DravinkPortManager*, int32_t channel,
                                            DravinkReopenHandler);
  static void DRAVINK_CALL OpenPort(DravinkPortManager*, int32_t channel, int32_t mode,
                                    int32_t speed, int32_t buffer, int32_t format, int32_t flags);
  static int32_t DRAVINK_CALL Transfer(DravinkPortManager*, const DravinkTransferRequest* pair,
                                       int32_t count);
  static void DRAVINK_CALL MakeRequest(DravinkTransferRequest* result, DravinkPortManager*,
                                       int32_t channel, int32_t channel2, const uint8_t* frame,
                                       int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                       int32_t a, int32_t b);
  static const DravinkPortManagerTable& Table();

  View view_;
  mutable CRITICAL_SECTION lock_;  // the driver may call from several threads
  std::vector<PmCall> calls_;
  std::vector<Request> requests_;
  std::deque<Reply> script_;
  Peer* peer_ = nullptr;
  std::map<int, std::pair<int, Raised>> raises_;  // position: calls to go, error
  std::map<int32_t, uint8_t> status_;
  std::map<int32_t, int32_t> errors_;
  std::map<int32_t, DravinkReplyCheck> validators_;
  std::map<int32_t, DravinkReopenHandler> reopeners_;
};

}  // namespace dravink::wine
