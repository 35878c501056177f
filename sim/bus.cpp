#include "sim/bus.h"

#include "sim/protocol.h"

namespace dravink::sim {

namespace {
using Guard = platform::MutexGuard;
}

Bus::Bus(const Clock& clock) : clock_(clock) {}

Dispenser& Bus::Add(uint8_t address) {
  Guard guard(lock_);
  // at() throws std::out_of_range for an address of 100 or more.
  auto& slot = dispensers_.at(address);
  if (!slot) {
    slot = std::make_unique<Dispenser>(address, clock_);
    slot->SetEventSink(sink_);
    slot->SetAutoNozzle(auto_);
    slot->SetFlow(flow_);
  }
  return *slot;
}

Dispenser* Bus::At(uint8_t address) {
  Guard guard(lock_);
  return address < kAddresses ? dispensers_[address].get() : nullptr;
}

void Bus::SetEventSink(EventSink* sink) {
  Guard guard(lock_);
  sink_ = sink;
  for (auto& d : dispensers_)
    if (d) d->SetEventSink(sink);
}

void Bus::SetAutoNozzle(bool on) {
  Guard guard(lock_);
  auto_ = on;
  for (auto& d : dispensers_)
    if (d) d->SetAutoNozzle(on);
}

void Bus::SetFlow(int32_t flow) {
  Guard guard(lock_);
  flow_ = flow;
  for (auto& d : dispensers_)
    if (d) d->SetFlow(flow);
}

void Bus::SetFault(Fault fault, char letter, int count) {
  Guard guard(lock_);
  faults_.Set(fault, letter, count);
}

void Bus::SetRandomFaults(const RandomFaults& random) {
  Guard guard(lock_);
  faults_.SetRandom(random);
}

void Bus::ClearFaults() {
  Guard guard(lock_);
  faults_.Clear();
}

std::string Bus::FaultsInForce() {
  Guard guard(lock_);
  return faults_.InForce();
}

void Bus::Tick() {
  Guard guard(lock_);
  for (auto& d : dispensers_)
    if (d) d->Tick();
}

Answer Bus::Serve(const uint8_t* frame, std::size_t length, uint8_t* reply) {
  Answer answer;
  answer.sent = length;
  const std::optional<Request> request = ParseRequest(frame, length);
  if (!request) return answer;
  Guard guard(lock_);
  Dispenser* dispenser = dispensers_[request->address].get();
  if (!dispenser) return answer;
  answer.letter = request->letter;
  // The dispenser answers before the fault is drawn, so a request whose reply is then lost or
  // damaged has still reached it.
  const uint8_t full = dispenser->Answer(*request, reply);
  answer.fault = faults_.Next(request->letter);
  answer.length = ApplyFault(answer.fault, request->letter, reply, full);
  // The sink is called with lock_ still held.
  if (answer.fault.kind != FaultKind::kNone && sink_)
    sink_->OnFault(request->address, request->letter, answer.fault);
  return answer;
}

}  // namespace dravink::sim
