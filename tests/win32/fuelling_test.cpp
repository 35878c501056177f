// A whole fuelling through Dravink.dll, with the dispenser simulator behind
// the test host's port manager: the same flow, and the same requests on the
// line, as the native end-to-end test.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "scenario.h"
#include "sim/bus.h"

namespace dravink::wine {
namespace {

// Hands each frame the driver sends to the simulated line.
class SimPeer final : public Peer {
 public:
  explicit SimPeer(sim::Bus& bus) : bus_(bus) {}
  Reply Answer(int32_t, const std::string& frame, int32_t) override {
    uint8_t reply[sim::kMaxReply];
    const sim::Answer answer =
        bus_.Serve(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), reply);
    if (answer.length == 0) return Reply{"", 0, false};
    return Reply{std::string(reinterpret_cast<char*>(reply), answer.length)};
  }

 private:
  sim::Bus& bus_;
};

// The module's table as the shared scenario's host.
class ModuleHost {
 public:
  ModuleHost(DravinkDriver* driver) : d_(driver), e_(*driver->Entries) {}
  void SetPrice(int32_t nozzle, double price) { e_.SetPrice(d_, 1, 1, nozzle, 0, 0, price); }
  uint8_t State() {
    DravinkTrkState state{};
    e_.GetState(&state, d_, 1, 1, 0);
    return static_cast<uint8_t>(state.StateCode);
  }
  void DoseVolume(int32_t nozzle, double litres) { e_.SetDoseVolume(d_, 1, 1, nozzle, 0, litres); }
  void Start(int32_t nozzle) { e_.Start(d_, 1, 1, nozzle, 0); }
  double Current(double& money) { return e_.ReadCurrent(d_, 1, 1, &money); }
  void Result(double& volume, double& money) { e_.ReadResult(d_, 1, 1, &volume, &money); }
  double Total(int32_t nozzle) {
    double total = 0;
    uint64_t other = 0;
    e_.ReadTotal(d_, 1, 1, nozzle, &total, &other, 0, 0);
    return total;
  }
  uint8_t Link() { return e_.GetLinkStatus(d_, 1); }

 private:
  DravinkDriver* d_;
  const DravinkEntries& e_;
};

using FuellingThroughTheModule = HostTest;

TEST_F(FuellingThroughTheModule, SameFlowAndRequestsAsNatively) {
  sim::ManualClock clock;
  sim::Bus bus(clock);
  sim::Dispenser& dispenser = bus.Add(1);
  SimPeer peer(bus);
  ports.Attach(&peer);
  Entries().InitLine(driver, 1);
  ModuleHost host(driver);
  scenario::Fuelling(host, dispenser, clock);
  ports.Attach(nullptr);
  std::vector<std::string> payloads;
  for (const auto& frame : ports.Frames()) payloads.push_back(frame.substr(1, frame.size() - 2));
  EXPECT_EQ(payloads, scenario::kFuellingRequests);
}

}  // namespace
}  // namespace dravink::wine
