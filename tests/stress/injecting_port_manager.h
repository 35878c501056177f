// The simulator's port manager with a host port manager's own failures on top
// of the simulated line's reply faults: errors raised from MakeRequest,
// Transfer, GetStatus and SetReplyCheck, nonzero Transfer results, and
// statuses 2 and 3 after a transfer, errors raised from SetStatus and
// SetError while the reply check reports its verdict. Each exchange draws its failure on the
// calling thread, so that threads stay independent; a thread that records
// gets one ExchangeRecord per exchange it makes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "link/port_manager.h"
#include "sim/faults.h"
#include "sim/protocol.h"
#include "sim/sim_port_manager.h"

namespace dravink::stress {

enum class Injected : uint8_t {
  kNone,
  kRaiseInMakeRequest,
  kRaiseBeforeTransfer,  // nothing reaches the line
  kRaiseAfterTransfer,   // the dispenser has acted and answered
  kRaiseInGetStatus,
  kResultBeforeTransfer,  // nonzero result, nothing sent
  kResultAfterTransfer,   // nonzero result, the dispenser has acted
  kNoAnswerStatus,        // status 2 after a transfer that went through
  kErrorStatus,           // status 3 likewise
  kRaiseInSetStatus,      // while the reply check reports its verdict
  kRaiseInSetError,       // likewise, after the status
  kRaiseInReplyCheck,     // not consumed: reaches the host
};
inline constexpr int kInjectedKinds = 12;
const char* InjectedName(Injected kind);

// What Transfer returns and GetError reports for an injected failure.
inline constexpr int32_t kInjectedResult = 77;
inline constexpr int32_t kInjectedError = 78;

// One exchange as the port manager saw it.
struct ExchangeRecord {
  char letter = 0;  // the request's
  Injected injected = Injected::kNone;
  sim::FaultKind fault = sim::FaultKind::kNone;  // what the simulated line did to the reply
  uint8_t status = 0;                            // what GetStatus answered; 0: not asked
  std::array<uint8_t, sim::kMaxReply> reply{};   // the receive buffer after the transfer
};

class InjectingPortManager final : public link::PortManager, private sim::EventSink {
 public:
  // perMille of the exchanges meet one injected failure, of a kind drawn
  // evenly. Attaches itself to the buses of lines 1 to lines as their sink.
  InjectingPortManager(sim::SimPortManager& inner, int32_t lines, uint32_t perMille);

  // Seeds the calling thread's draws.
  static void BindThread(uint64_t seed);
  // The calling thread's exchanges are appended to log until Record(nullptr).
  static void Record(std::vector<ExchangeRecord>* log);

  uint64_t Injections(Injected kind) const;
  uint64_t Faults(sim::FaultKind kind) const;
  // Line faults that leave a reply good: delays, letters where no digits are.
  uint64_t Harmless() const { return harmless_.load(std::memory_order_relaxed); }
  uint64_t Exchanges() const { return exchanges_.load(std::memory_order_relaxed); }
  uint64_t FuellingsOver() const { return finished_.load(std::memory_order_relaxed); }

  // link::PortManager
  int32_t GetError(int32_t channel) override;
  void SetError(int32_t channel, int32_t code) override;
  void SetStatus(int32_t channel, uint8_t status) override;
  uint8_t GetStatus(int32_t channel) override;
  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override;
  void SetReopenHandler(int32_t channel, link::ReopenHandler handler) override {
    inner_.SetReopenHandler(channel, handler);
  }
  void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                int32_t d) override {
    inner_.OpenPort(channel, a, speed, b, c, d);
  }
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override;
  link::TransferRequest MakeRequest(int32_t channel, int32_t channel2, const uint8_t* frame,
                                    int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                    int32_t a, int32_t b) override;

 private:
  // sim::EventSink, called on the thread whose transfer the line serves.
  void OnEvent(const sim::Event& event) override;
  void OnFault(uint8_t address, char letter, const sim::Fault& fault) override;

  void Count(Injected kind);
  [[noreturn]] void Raise(Injected kind);

  sim::SimPortManager& inner_;
  const uint32_t perMille_;
  std::array<std::atomic<uint64_t>, kInjectedKinds> injections_{};
  std::array<std::atomic<uint64_t>, sim::kFaultKinds> faults_{};
  std::atomic<uint64_t> exchanges_{0};
  std::atomic<uint64_t> harmless_{0};
  std::atomic<uint64_t> finished_{0};
};

}  // namespace dravink::stress
