// One simulated dispenser: six nozzles, a dose preset, start and stop, a
// fuelling that advances with the clock, and totalizers. It answers parsed
// requests; the bus (sim/bus.h) routes frames to it by address.
//
// Amounts are integers in hundredths (of a litre, of money, of money per
// litre). Money of a fuelling is volume x price / 100, truncated; a money
// dose ends at the first volume whose money reaches the dose and shows the
// dose itself, so that the money never exceeds what the volume costs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/line_lock.h"
#include "sim/clock.h"
#include "sim/protocol.h"

namespace dravink::sim {

// 30 L/min, in hundredths of a litre per minute.
inline constexpr int32_t kDefaultFlow = 3000;

enum class Phase : uint8_t {
  kIdle,        // '1', or '2' + n with nozzle n lifted
  kDosed,       // '3': dose accepted, waiting for G
  kAuthorized,  // '4' + n: G came while nozzle n of the dose is hung
  kFuelling,    // '5' + n
  kStopped,     // '6' + n: stopped by B or dose reached, nozzle still lifted
  kFinished,    // '9' + n: nozzle hung after a fuelling, waiting for N
};

enum class DoseKind : uint8_t { kVolume, kMoney };

struct Dose {
  DoseKind kind = DoseKind::kVolume;
  int32_t amount = 0;  // hundredths of a litre or of money
  uint8_t nozzle = 0;
  int32_t price = 0;  // hundredths per litre, as the request carried it
  bool operator==(const Dose&) const = default;
};

// The running fuelling, or the last one.
struct Fuelling {
  uint8_t nozzle = 0;  // 0: none yet
  Dose dose;
  int64_t volume = 0;
  int64_t money = 0;
  bool doseReached = false;
};

enum class EventKind : uint8_t {
  kLifted,
  kHung,
  kDoseAccepted,
  kDoseCancelled,     // B before the fuelling began
  kWaitingForNozzle,  // G accepted, the dose's nozzle is not lifted
  kStarted,
  kStopped,  // B during the fuelling
  kResumed,  // G after a B
  kDoseReached,
  kFinished,      // nozzle hung after a fuelling: status '9'
  kAcknowledged,  // N after '9'
  kRefused,       // a G, B, V or M that the state does not allow
};

struct Event {
  EventKind kind;
  uint8_t address;
  char letter;     // the request behind it; 0 for the operator or the clock
  uint8_t nozzle;  // kLifted, kHung: the nozzle
  Status status;   // after the event
  Fuelling fuelling;
  Dose dose;  // the dose preset
};

struct Fault;

// Receives what the simulator does. Called with the dispenser's (or bus's)
// lock held: it must not call back into the simulator.
class EventSink {
 public:
  virtual void OnEvent(const Event&) {}
  virtual void OnFault(uint8_t /*address*/, char /*letter*/, const Fault&) {}

 protected:
  ~EventSink() = default;
};

// Every member takes the dispenser's lock and first brings the fuelling up
// to the clock's present, so the ground truth read here is always current.
class Dispenser {
 public:
  Dispenser(uint8_t address, const Clock& clock);
  Dispenser(const Dispenser&) = delete;
  Dispenser& operator=(const Dispenser&) = delete;

  uint8_t Address() const { return address_; }

  // The operator. One nozzle at a time may be lifted; false when the nozzle
  // is not 1..6, another one is lifted, or (Hang) it is not the lifted one.
  bool Lift(uint8_t nozzle);
  bool Hang(uint8_t nozzle);
  // Hundredths of a litre per minute; takes effect from now.
  void SetFlow(int32_t flow);
  // Lift the dose's nozzle when a dose is accepted with all nozzles hung,
  // and hang that nozzle again when its dose is reached, stopped or
  // cancelled.
  void SetAutoNozzle(bool on);
  void SetEventSink(EventSink* sink);
  // Emits the dose-reached event once the clock has passed it.
  void Tick();

  // Acts on a request addressed to this dispenser and writes its reply
  // (kMaxReply bytes of room) in the shape of its letter's row; returns the
  // reply length, 0 for a letter whose row has no shape.
  uint8_t Answer(const Request& request, uint8_t* reply);

  // Ground truth.
  Status GetStatus();
  Phase GetPhase();
  uint8_t Lifted();
  int32_t Flow();
  std::optional<Dose> PendingDose();  // accepted, not yet fuelling
  Fuelling LastFuelling();
  int64_t Totalizer(uint8_t nozzle);  // 0 for a nozzle outside 1..6

 private:
  void Advance();
  Status StatusNow() const;
  int64_t MoneyFor(int64_t volume) const;
  // What a reply's figure of this quantity carries: the fuelling's volume or
  // money, or the total of the nozzle asked for.
  int64_t Reading(link::Quantity quantity, const Request& request) const;
  void Emit(EventKind kind, char letter, uint8_t nozzle = 0);
  void Preset(const Request& request);
  void Start();
  void Stop();
  void BeginFuelling();
  void BeginSegment();
  void AutoHang();
  bool DoLift(uint8_t nozzle, char letter);
  bool DoHang(uint8_t nozzle);

  const uint8_t address_;
  const Clock& clock_;
  platform::Mutex lock_;
  EventSink* sink_ = nullptr;
  bool auto_ = false;
  bool autoLifted_ = false;
  int32_t flow_ = kDefaultFlow;
  Phase phase_ = Phase::kIdle;
  uint8_t lifted_ = 0;
  Dose dose_;
  Fuelling fuelling_;
  int64_t target_ = 0;         // volume at which the dose is reached
  int64_t segmentVolume_ = 0;  // volume when the flow last (re)started
  Millis segmentStart_{0};
  std::array<int64_t, kNozzles> totals_{};
};

}  // namespace dravink::sim
