// One serial line with its dispensers, by address, and the faults that the
// line's replies meet. Serve takes a request frame and gives the reply of the
// dispenser it is addressed to, if any; it never sleeps: the time the
// exchange would take is returned for the caller to sleep or account for.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/line_lock.h"
#include "ports/wire_time.h"
#include "sim/clock.h"
#include "sim/dispenser.h"
#include "sim/faults.h"

namespace dravink::sim {

// The line runs at the protocol's 9600 bit/s.
using ports::WireTime;

struct Answer {
  uint8_t length = 0;    // reply bytes that arrive; 0: no answer
  char letter = 0;       // the request's, 0 when the frame was not a request
  Fault fault;           // what the reply met
  std::size_t sent = 0;  // request bytes
  // The request and the reply bytes that arrive, on the wire.
  std::chrono::nanoseconds Wire() const { return WireTime(sent + length); }
  // Everything the exchange takes: wire time plus a delay fault's delay.
  std::chrono::nanoseconds Latency() const { return Wire() + fault.delay; }
};

class Bus {
 public:
  static constexpr int kAddresses = 100;

  explicit Bus(const Clock& clock);
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Adds the dispenser at address 0..99, or returns the one already there.
  Dispenser& Add(uint8_t address);
  Dispenser* At(uint8_t address);

  // Settings for every dispenser on the line, also those added later.
  void SetEventSink(EventSink* sink);
  void SetAutoNozzle(bool on);
  void SetFlow(int32_t flow);

  void SetFault(Fault fault, char letter = FaultPlan::kAnyLetter, int count = FaultPlan::kAlways);
  void SetRandomFaults(const RandomFaults& random);
  void ClearFaults();
  // What faults are in force on the line (FaultPlan::InForce).
  std::string FaultsInForce();

  // Brings every dispenser up to the clock's present (events on time).
  void Tick();

  // A request frame in, the reply into reply (kMaxReply bytes of room).
  // A frame that is not a valid request, or addressed to no dispenser on
  // the line, gets no answer and meets no fault.
  Answer Serve(const uint8_t* frame, std::size_t length, uint8_t* reply);

 private:
  const Clock& clock_;
  platform::Mutex lock_;
  std::array<std::unique_ptr<Dispenser>, kAddresses> dispensers_;
  FaultPlan faults_;
  EventSink* sink_ = nullptr;
  bool auto_ = false;
  int32_t flow_ = kDefaultFlow;
};

}  // namespace dravink::sim
