// Small helpers shared by the simulator's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sim/dispenser.h"
#include "sim/faults.h"
#include "sim/protocol.h"
#include "support/scripted_port_manager.h"

namespace dravink::sim::testing {

using dravink::testing::Framed;

inline const uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}
inline std::string Text(const uint8_t* bytes, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// The dispenser's whole reply frame to a request with this payload.
inline std::string Ask(Dispenser& d, std::string_view payload) {
  const std::string frame = Framed(payload);
  const std::optional<Request> request = ParseRequest(Bytes(frame), frame.size());
  if (!request) {
    ADD_FAILURE() << "not a request: " << payload;
    return {};
  }
  uint8_t reply[kMaxReply];
  return Text(reply, d.Answer(*request, reply));
}

// Status character and nozzle digit, as an S reply carries them.
inline std::string StatusText(Dispenser& d) {
  const Status s = d.GetStatus();
  return {s.code, static_cast<char>('0' + s.nozzle)};
}

// Records the kinds of the events a dispenser emits.
class RecordingSink final : public EventSink {
 public:
  void OnEvent(const Event& e) override { events.push_back(e); }
  void OnFault(uint8_t, char letter, const Fault& fault) override {
    faults.emplace_back(letter, fault);
  }
  std::vector<EventKind> Kinds() const {
    std::vector<EventKind> kinds;
    for (const Event& e : events) kinds.push_back(e.kind);
    return kinds;
  }
  std::vector<Event> events;
  std::vector<std::pair<char, Fault>> faults;
};

}  // namespace dravink::sim::testing
