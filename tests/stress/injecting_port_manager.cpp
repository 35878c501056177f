/*
 * Stands between the driver and the simulator's port manager, passing calls through and making a
 * drawn share of exchanges fail at one chosen point. SetReplyCheck opens an exchange and draws its
 * failure; the later calls of that exchange compare the drawn kind with their own and throw,
 * return a nonzero result or replace the status. What was drawn and seen is kept per thread, while
 * the counters are atomics shared by all threads. The simulated buses report faults and finished
 * fuellings back through OnFault and OnEvent.
 */
#include "injecting_port_manager.h"

#include <algorithm>
#include <cstring>

#include "support/scripted_port_manager.h"

namespace dravink::stress {

namespace {

using testing::HostError;
using testing::Op;

// One exchange runs wholly on one thread, from SetReplyCheck to GetStatus
// (or GetError), so what it drew and saw lives with the thread.
struct ThreadState {
  // A thread that never calls BindThread draws from seed 0, the same sequence as any other such
  // thread.
  sim::Rng rng{0};
  std::vector<ExchangeRecord>* log = nullptr;
  ExchangeRecord scratch;
  // Never null, so a call made outside an exchange still has a record to write to. While recording
  // it points into the log's vector, which must not be changed by others during an exchange.
  ExchangeRecord* current = &scratch;
  bool raiseOnSend = false;   // which MakeRequest raises
  bool raised = false;        // an injected error waits for GetError
  uint8_t* buffer = nullptr;  // the receive buffer
  int32_t replyLength = 0;
  int32_t rx = 0;
  bool transferring = false;  // the reply check runs inside the transfer
};
thread_local ThreadState tls;

// Raising before and after the transfer both fall to the default, since the driver sees either as
// an error from Transfer.
Op OpOf(Injected kind) {
  switch (kind) {
    case Injected::kRaiseInMakeRequest:
      return Op::MakeRequest;
    case Injected::kRaiseInGetStatus:
      return Op::GetStatus;
    case Injected::kRaiseInReplyCheck:
      return Op::SetReplyCheck;
    case Injected::kRaiseInSetStatus:
      return Op::SetStatus;
    case Injected::kRaiseInSetError:
      return Op::SetError;
    default:
      return Op::Transfer;
  }
}

}  // namespace

const char* InjectedName(Injected kind) {
  // Indexed by the enum's value, so the order must match Injected.
  static constexpr const char* kNames[kInjectedKinds] = {"none",
                                                         "raise in MakeRequest",
                                                         "raise before transfer",
                                                         "raise after transfer",
                                                         "raise in GetStatus",
                                                         "result before transfer",
                                                         "result after transfer",
                                                         "status 2",
                                                         "status 3",
                                                         "raise in SetStatus",
                                                         "raise in SetError",
                                                         "raise in SetReplyCheck"};
  const auto i = static_cast<unsigned>(kind);
  return i < kInjectedKinds ? kNames[i] : "?";
}

// The buses keep a pointer to this object and it keeps a reference to inner, so both must stay
// alive while there is traffic.
InjectingPortManager::InjectingPortManager(sim::SimPortManager& inner, int32_t lines,
                                           uint32_t perMille)
    : inner_(inner), perMille_(perMille) {
  for (int32_t line = 1; line <= lines; ++line) {
    inner_.LineBus(line).SetEventSink(this);
    // As a host's port manager, every channel starts good; the simulator's
    // start at 0, which a result before any transfer would hand on.
    inner_.SetStatus(line + 1, link::kStatusGood);
  }
}

void InjectingPortManager::BindThread(uint64_t seed) {
  // Draws are made only in SetReplyCheck, so a thread's failures depend on its seed and its own
  // count of exchanges, not on how threads interleave.
  tls.rng = sim::Rng(seed);
}

void InjectingPortManager::Record(std::vector<ExchangeRecord>* log) {
  tls.log = log;
  // Late writes then go to the scratch record, and the caller may clear or destroy the old log.
  tls.current = &tls.scratch;
}

uint64_t InjectingPortManager::Injections(Injected kind) const {
  // Relaxed order is enough for independent tallies; they are exact once the working threads have
  // been joined.
  return injections_[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
}

uint64_t InjectingPortManager::Faults(sim::FaultKind kind) const {
  return faults_[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
}

void InjectingPortManager::Count(Injected kind) {
  injections_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
}

void InjectingPortManager::Raise(Injected kind) {
  Count(kind);
  // Set before the throw so that the driver's following GetError gets the injected code.
  tls.raised = true;
  throw HostError(OpOf(kind));
}

// Every exchange registers the validator first: a new exchange begins.
void InjectingPortManager::SetReplyCheck(int32_t channel, link::ReplyValidator validator) {
  ThreadState& t = tls;
  if (t.log) {
    // Growing the log may move its records, so the pointer is taken afresh for each exchange.
    t.current = &t.log->emplace_back();
  } else {
    t.scratch = {};
    t.current = &t.scratch;
  }
  // An error raised by the previous exchange but never asked about must not answer for this one.
  t.raised = false;
  t.buffer = nullptr;
  exchanges_.fetch_add(1, std::memory_order_relaxed);
  // With perMille at 80, the draws 0 to 79 out of 0 to 999 inject a failure. The kind is then 1 to
  // 11, which leaves out kNone.
  if (perMille_ > 0 && t.rng.Below(1000) < perMille_) {
    t.current->injected = static_cast<Injected>(1 + t.rng.Below(kInjectedKinds - 1));
    t.raiseOnSend = t.rng.Below(2) == 1;
  }
  if (t.current->injected == Injected::kRaiseInReplyCheck) Raise(Injected::kRaiseInReplyCheck);
  inner_.SetReplyCheck(channel, validator);
}

link::TransferRequest InjectingPortManager::MakeRequest(int32_t channel, int32_t channel2,
                                                        const uint8_t* frame, int32_t frameLength,
                                                        uint8_t* buffer, int32_t replyLength,
                                                        int32_t a, int32_t b) {
  ThreadState& t = tls;
  if (frame) t.current->letter = static_cast<char>(frame[3]);  // STX, two address digits
  // A frame length of 0 marks the receiving request, whose buffer and channel Transfer needs
  // later.
  if (frameLength == 0) {
    t.buffer = buffer;
    // The record's reply array holds kMaxReply bytes, so the length is capped before Transfer
    // copies that many.
    t.replyLength = std::min<int32_t>(replyLength, sim::kMaxReply);
    t.rx = channel;
  }
  // An exchange makes a sending and a receiving request; raiseOnSend picks which of them fails.
  if (t.current->injected == Injected::kRaiseInMakeRequest && (frameLength > 0) == t.raiseOnSend)
    Raise(Injected::kRaiseInMakeRequest);
  return inner_.MakeRequest(channel, channel2, frame, frameLength, buffer, replyLength, a, b);
}

int32_t InjectingPortManager::Transfer(const link::TransferRequest* requests, int32_t count) {
  ThreadState& t = tls;
  const Injected kind = t.current->injected;
  if (kind == Injected::kRaiseBeforeTransfer) Raise(kind);
  if (kind == Injected::kResultBeforeTransfer) {
    Count(kind);
    return kInjectedResult;
  }
  // The reply check calls SetStatus and SetError from inside this call, and the flag tells those
  // calls from others.
  t.transferring = true;
  int32_t result;
  try {
    result = inner_.Transfer(requests, count);
  } catch (...) {
    // An error injected into the reply check leaves through here; a flag left standing would let a
    // later SetStatus outside a transfer raise too.
    t.transferring = false;
    throw;
  }
  t.transferring = false;
  // No reply reached the check: what was drawn for its report never came.
  if (kind == Injected::kRaiseInSetStatus || kind == Injected::kRaiseInSetError)
    t.current->injected = Injected::kNone;
  // Copied before any failure below, so the log shows what arrived even when the driver is told
  // the transfer failed.
  if (t.buffer) std::memcpy(t.current->reply.data(), t.buffer, static_cast<size_t>(t.replyLength));
  switch (kind) {
    case Injected::kRaiseAfterTransfer:
      Raise(kind);
    case Injected::kResultAfterTransfer:
      Count(kind);
      return kInjectedResult;
    case Injected::kNoAnswerStatus:
    case Injected::kErrorStatus:
      Count(kind);
      // Overwrites the reply check's verdict and leaves the result alone, so the driver learns of
      // this failure only from GetStatus.
      inner_.SetStatus(
          t.rx, kind == Injected::kNoAnswerStatus ? link::kStatusNoAnswer : link::kStatusError);
      break;
    default:
      break;
  }
  return result;
}

void InjectingPortManager::SetStatus(int32_t channel, uint8_t status) {
  // Raises before anything is stored, so the channel keeps its earlier status.
  if (tls.transferring && tls.current->injected == Injected::kRaiseInSetStatus)
    Raise(Injected::kRaiseInSetStatus);
  inner_.SetStatus(channel, status);
}

void InjectingPortManager::SetError(int32_t channel, int32_t code) {
  if (tls.transferring && tls.current->injected == Injected::kRaiseInSetError)
    Raise(Injected::kRaiseInSetError);
  inner_.SetError(channel, code);
}

uint8_t InjectingPortManager::GetStatus(int32_t channel) {
  ThreadState& t = tls;
  // A raise here leaves the record's status at 0, which reads as not asked.
  if (t.current->injected == Injected::kRaiseInGetStatus) Raise(Injected::kRaiseInGetStatus);
  t.current->status = inner_.GetStatus(channel);
  return t.current->status;
}

// The driver asks for the transmit channel's code after a consumed error. A
// host's port manager keeps the code of the failure it raised; the channel's
// stored code may be another line's reply check (adjacent lines share a
// channel), so the injected one is answered instead.
int32_t InjectingPortManager::GetError(int32_t channel) {
  if (tls.raised) {
    // One injected error answers one question; the next goes to the simulator.
    tls.raised = false;
    return kInjectedError;
  }
  return inner_.GetError(channel);
}

void InjectingPortManager::OnEvent(const sim::Event& event) {
  if (event.kind == sim::EventKind::kFinished) finished_.fetch_add(1, std::memory_order_relaxed);
}

void InjectingPortManager::OnFault(uint8_t, char letter, const sim::Fault& fault) {
  tls.current->fault = fault.kind;
  // Harmless faults are counted under their kind below as well, so they are a part of the Faults
  // totals and not an addition to them.
  if (fault.kind == sim::FaultKind::kDelay ||
      (fault.kind == sim::FaultKind::kLetters && sim::DigitField(letter).width == 0))
    harmless_.fetch_add(1, std::memory_order_relaxed);
  faults_[static_cast<std::size_t>(fault.kind)].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace dravink::stress
