#include "sim/dispenser.h"

#include <algorithm>

namespace dravink::sim {

namespace {
using Guard = platform::MutexGuard;

bool IsNozzle(uint8_t nozzle) {
  return nozzle >= 1 && nozzle <= kNozzles;
}
}  // namespace

Dispenser::Dispenser(uint8_t address, const Clock& clock) : address_(address), clock_(clock) {}

// The event carries StatusNow(), so callers update the state they report before they call this.
void Dispenser::Emit(EventKind kind, char letter, uint8_t nozzle) {
  if (sink_) sink_->OnEvent(Event{kind, address_, letter, nozzle, StatusNow(), fuelling_, dose_});
}

Status Dispenser::StatusNow() const {
  switch (phase_) {
    case Phase::kIdle:
      return lifted_ ? Status{'2', lifted_} : Status{'1', 0};
    case Phase::kDosed:
      return {'3', dose_.nozzle};
    case Phase::kAuthorized:
      return {'4', dose_.nozzle};
    case Phase::kFuelling:
      return {'5', fuelling_.nozzle};
    case Phase::kStopped:
      return {'6', fuelling_.nozzle};
    case Phase::kFinished:
      return {'9', fuelling_.nozzle};
  }
  return {};
}

int64_t Dispenser::MoneyFor(int64_t volume) const {
  // At price 150 a volume of 333 costs 499.5, cut to 499. A money dose of 500 ends at volume 334,
  // which costs 501, so the cap shows 500.
  const int64_t money = volume * fuelling_.dose.price / 100;
  return fuelling_.dose.kind == DoseKind::kMoney ? std::min<int64_t>(money, fuelling_.dose.amount)
                                                 : money;
}

void Dispenser::Advance() {
  if (phase_ != Phase::kFuelling) return;
  const int64_t elapsed = std::max<int64_t>(0, (clock_.Now() - segmentStart_).count());
  // Counted from the segment's start, not from the last call, so that frequent calls lose nothing
  // to truncation: at flow 3000, 10 ms bring half a hundredth, which would round to 0 each time.
  int64_t volume = segmentVolume_ + flow_ * elapsed / 60000;
  const bool reached = volume >= target_;
  if (reached) volume = target_;
  // Adds only the growth since the last call, so no volume is counted twice.
  totals_[fuelling_.nozzle - 1u] += volume - fuelling_.volume;
  fuelling_.volume = volume;
  fuelling_.money = MoneyFor(volume);
  if (!reached) return;
  fuelling_.doseReached = true;
  phase_ = Phase::kStopped;
  Emit(EventKind::kDoseReached, 0);
  AutoHang();
}

// During a fuelling Advance must run first: the time before this moment no longer counts.
void Dispenser::BeginSegment() {
  segmentVolume_ = fuelling_.volume;
  segmentStart_ = clock_.Now();
}

void Dispenser::BeginFuelling() {
  fuelling_ = Fuelling{dose_.nozzle, dose_};
  BeginSegment();
  phase_ = Phase::kFuelling;
  Emit(EventKind::kStarted, 0);
  Advance();  // a dose of 0 is reached at once
}

// Hangs only a nozzle that Preset lifted. Callers set phase_ first, because DoHang decides by it
// whether a fuelling has finished.
void Dispenser::AutoHang() {
  if (auto_ && autoLifted_) DoHang(lifted_);
}

bool Dispenser::DoLift(uint8_t nozzle, char letter) {
  if (!IsNozzle(nozzle) || lifted_ != 0) return false;
  lifted_ = nozzle;
  autoLifted_ = false;
  Emit(EventKind::kLifted, letter, nozzle);
  if (phase_ == Phase::kAuthorized && nozzle == dose_.nozzle) BeginFuelling();
  return true;
}

bool Dispenser::DoHang(uint8_t nozzle) {
  if (!IsNozzle(nozzle) || nozzle != lifted_) return false;
  lifted_ = 0;
  autoLifted_ = false;
  Emit(EventKind::kHung, 0, nozzle);
  if (phase_ == Phase::kFuelling || phase_ == Phase::kStopped) {
    phase_ = Phase::kFinished;
    Emit(EventKind::kFinished, 0);
  }
  return true;
}

void Dispenser::Preset(const Request& request) {
  const bool money = request.letter == 'M';
  // A money dose needs a price because target_ is divided by it; a volume dose may have price 0. A
  // pending dose must be cancelled before another is accepted.
  if (phase_ != Phase::kIdle || !request.fieldsValid || !IsNozzle(request.nozzle) ||
      (money && request.price == 0)) {
    Emit(EventKind::kRefused, request.letter);
    return;
  }
  dose_ = Dose{money ? DoseKind::kMoney : DoseKind::kVolume, request.amount, request.nozzle,
               request.price};
  // The first volume whose money reaches a money dose.
  target_ = money ? (int64_t{dose_.amount} * 100 + dose_.price - 1) / dose_.price : dose_.amount;
  phase_ = Phase::kDosed;
  Emit(EventKind::kDoseAccepted, request.letter);
  if (auto_ && lifted_ == 0) {
    DoLift(dose_.nozzle, request.letter);
    // Set after DoLift, which clears the flag.
    autoLifted_ = true;
  }
}

void Dispenser::Start() {
  if (phase_ == Phase::kDosed) {
    // With no nozzle or another one lifted, the start is remembered as kAuthorized, and DoLift
    // begins the fuelling once the dose's nozzle is lifted.
    if (lifted_ == dose_.nozzle) return BeginFuelling();
    phase_ = Phase::kAuthorized;
    return Emit(EventKind::kWaitingForNozzle, 'G');
  }
  // Resuming keeps the volume so far and opens a new segment, so the pause adds nothing. A reached
  // dose cannot be resumed.
  if (phase_ == Phase::kStopped && !fuelling_.doseReached) {
    BeginSegment();
    phase_ = Phase::kFuelling;
    return Emit(EventKind::kResumed, 'G');
  }
  Emit(EventKind::kRefused, 'G');
}

void Dispenser::Stop() {
  if (phase_ == Phase::kDosed || phase_ == Phase::kAuthorized) {
    phase_ = Phase::kIdle;
    Emit(EventKind::kDoseCancelled, 'B');
    // The phase is already idle, so hanging the nozzle reports no finished fuelling.
    return AutoHang();
  }
  if (phase_ == Phase::kFuelling) {
    phase_ = Phase::kStopped;
    Emit(EventKind::kStopped, 'B');
    // An automatically lifted nozzle is hung here, which moves on to kFinished, so such a fuelling
    // cannot be resumed.
    return AutoHang();
  }
  Emit(EventKind::kRefused, 'B');
}

int64_t Dispenser::Reading(link::Quantity quantity, const Request& request) const {
  switch (quantity) {
    case link::Quantity::kVolume:
      return fuelling_.volume;
    case link::Quantity::kMoney:
      return fuelling_.money;
    case link::Quantity::kTotal:
      return IsNozzle(request.nozzle) ? totals_[request.nozzle - 1u] : 0;
    case link::Quantity::kNone:
      break;
  }
  return 0;
}

uint8_t Dispenser::Answer(const Request& request, uint8_t* reply) {
  Guard guard(lock_);
  Advance();
  // What the request does; the others only ask.
  switch (request.letter) {
    case 'N':
      if (phase_ == Phase::kFinished) {
        phase_ = Phase::kIdle;
        Emit(EventKind::kAcknowledged, 'N');
      }
      break;
    case 'G':
      Start();
      break;
    case 'B':
      Stop();
      break;
    case 'V':
    case 'M':
      Preset(request);
      break;
    default:
      break;
  }
  const link::LetterFacts* row = link::FindLetter(request.letter);
  switch (row ? row->shape : link::ReplyShape::kNone) {
    case link::ReplyShape::kStatus:
      return WriteStatusReply(reply, request, StatusNow());
    case link::ReplyShape::kCounter:
      return WriteCounterReply(reply, request, StatusNow(),
                               Reading(row->figures[0].quantity, request));
    case link::ReplyShape::kResult:
      return WriteResultReply(reply, request, StatusNow(), fuelling_.nozzle, fuelling_.money,
                              fuelling_.volume, fuelling_.dose.price);
    case link::ReplyShape::kTotal:
      return WriteTotalReply(reply, request, Reading(row->figures[0].quantity, request));
    case link::ReplyShape::kNone:
      break;
  }
  return 0;
}

bool Dispenser::Lift(uint8_t nozzle) {
  Guard guard(lock_);
  Advance();
  return DoLift(nozzle, 0);
}

bool Dispenser::Hang(uint8_t nozzle) {
  Guard guard(lock_);
  Advance();
  return DoHang(nozzle);
}

void Dispenser::SetFlow(int32_t flow) {
  Guard guard(lock_);
  Advance();
  // The old flow is settled and a new segment opened before flow_ changes; otherwise the time
  // already elapsed would be recounted at the new rate.
  BeginSegment();
  flow_ = std::max(flow, 0);
}

void Dispenser::SetAutoNozzle(bool on) {
  Guard guard(lock_);
  auto_ = on;
}

void Dispenser::SetEventSink(EventSink* sink) {
  Guard guard(lock_);
  sink_ = sink;
}

void Dispenser::Tick() {
  Guard guard(lock_);
  Advance();
}

Status Dispenser::GetStatus() {
  Guard guard(lock_);
  Advance();
  return StatusNow();
}

Phase Dispenser::GetPhase() {
  Guard guard(lock_);
  Advance();
  return phase_;
}

uint8_t Dispenser::Lifted() {
  Guard guard(lock_);
  Advance();
  return lifted_;
}

int32_t Dispenser::Flow() {
  Guard guard(lock_);
  return flow_;
}

std::optional<Dose> Dispenser::PendingDose() {
  Guard guard(lock_);
  Advance();
  if (phase_ == Phase::kDosed || phase_ == Phase::kAuthorized) return dose_;
  return std::nullopt;
}

Fuelling Dispenser::LastFuelling() {
  Guard guard(lock_);
  Advance();
  return fuelling_;
}

int64_t Dispenser::Totalizer(uint8_t nozzle) {
  Guard guard(lock_);
  Advance();
  return IsNozzle(nozzle) ? totals_[nozzle - 1u] : 0;
}

}  // namespace dravink::sim
