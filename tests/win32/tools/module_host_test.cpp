// The command-line host's adapter to a loaded Dravink.dll: the built module,
// the in-process dispenser simulator as the port manager behind it, and
// the core's table calls of the host on the module's driver.
#include "cli/module/module_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "commands/messages.h"
#include "sim/sim_port_manager.h"
#include "win32/seh_guard.h"

namespace dravink::cli::win32 {
namespace {

// The simulator's port manager, with a C++ exception on demand.
class Failing final : public link::PortManager {
 public:
  explicit Failing(link::PortManager& inner) : inner_(inner) {}
  // While set, OpenPort throws before it reaches the simulator, so the refused open leaves no
  // entry in OpenCalls().
  bool failOpen = false;
  // While set, Transfer throws before the simulator sees the requests, so no reply, status or
  // error code comes from the simulator for that exchange.
  bool failTransfer = false;

  int32_t GetError(int32_t channel) override { return inner_.GetError(channel); }
  void SetError(int32_t channel, int32_t code) override { inner_.SetError(channel, code); }
  void SetStatus(int32_t channel, uint8_t status) override { inner_.SetStatus(channel, status); }
  uint8_t GetStatus(int32_t channel) override { return inner_.GetStatus(channel); }
  void SetReplyCheck(int32_t channel, link::ReplyValidator v) override {
    inner_.SetReplyCheck(channel, v);
  }
  void SetReopenHandler(int32_t channel, link::ReopenHandler h) override {
    inner_.SetReopenHandler(channel, h);
  }
  void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                int32_t d) override {
    if (failOpen) throw ports::SerialError("COM5 is busy");
    inner_.OpenPort(channel, a, speed, b, c, d);
  }
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override {
    if (failTransfer) throw ports::SerialError("gone");
    return inner_.Transfer(requests, count);
  }
  link::TransferRequest MakeRequest(int32_t channel, int32_t channel2, const uint8_t* frame,
                                    int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                    int32_t a, int32_t b) override {
    return inner_.MakeRequest(channel, channel2, frame, frameLength, buffer, replyLength, a, b);
  }

 private:
  link::PortManager& inner_;
};

// Loads the module on first use and hands the same instance to every later caller, so the tests
// share one loaded DLL and differ in the driver they create on it. The empty wide literal makes
// the adjoining narrow path macro wide as well.
LoadedModule& Module() {
  static LoadedModule module(L"" DRAVINK_MODULE_PATH);
  return module;
}

// Each test gets its own clock, simulator and driver. The members depend on one another in
// declaration order: the simulator reads the clock, the dispenser lives in the simulator, Failing
// wraps the simulator and the driver is created on Failing. Reordering them would hand out
// references to objects not yet constructed.
class ThroughTheModule : public ::testing::Test {
 protected:
  const OperationTable& Ops() { return *driver.Operations; }
  uint8_t State(TrkState* out = nullptr) {
    TrkState state{};
    Ops().GetState(driver, state, 1, 1, 0);
    if (out) *out = state;
    return static_cast<uint8_t>(state.StateCode);
  }
  uint8_t Link() { return Ops().GetLinkStatus(driver, 1); }

  sim::ManualClock clock;
  sim::SimPortManager sim{clock};
  sim::Dispenser& dispenser = sim.AddDispenser(1, 1);
  Failing ports{sim};
  TVM30& driver = Module().NewDriver(ports);
};

TEST_F(ThroughTheModule, TheDriverIsTheModulesAndItsTableTheAdapters) {
  EXPECT_EQ(driver.Operations, &LoadedModule::Operations());
  DravinkDriver* remote = LoadedModule::RemoteOf(driver);
  ASSERT_NE(remote, nullptr);
  EXPECT_NE(static_cast<void*>(remote), static_cast<void*>(&driver));
  uint8_t name[32];
  // The filler exposes writes past the name: the characters take indexes 1 to 22, so index 23 is
  // the first byte that must still hold 0xEE.
  std::fill(std::begin(name), std::end(name), 0xEE);
  Ops().GetName(driver, name);
  EXPECT_EQ(name[0], 22);
  EXPECT_EQ(name[23], 0xEE);  // length byte and 22 characters, no more
  int32_t value = -1;
  EXPECT_FALSE(Ops().GetParam(driver, 0, value));
  EXPECT_TRUE(Ops().GetParam(driver, 1, value));
}

TEST_F(ThroughTheModule, InitLineOpensThePairThroughTheHostsObject) {
  Ops().InitLine(driver, 1);
  using Open = sim::SimPortManager::OpenCall;
  EXPECT_EQ(sim.OpenCalls(), (std::vector<Open>{{1, 3, 9600, 64, 3, 0}, {2, 3, 9600, 64, 3, 0}}));
  EXPECT_NE(sim.ReopenHandlerOf(1).code, nullptr);
  EXPECT_NE(sim.ReopenHandlerOf(2).code, nullptr);
  // The handler the module registered reaches the module and opens the pair again.
  ASSERT_TRUE(sim.Reopen(2));
  // Two opens from InitLine and two from the handler: reopening channel 2 alone brings back both
  // channels of the line.
  EXPECT_EQ(sim.OpenCalls().size(), 4u);
}

TEST_F(ThroughTheModule, StatePollsSeeTheSimulatedDispenser) {
  Ops().InitLine(driver, 1);
  EXPECT_EQ(State(), 0xC0);
  EXPECT_EQ(Link(), 1);
  ASSERT_TRUE(dispenser.Lift(2));
  TrkState state{};
  EXPECT_EQ(State(&state), 0xE2);
  EXPECT_EQ(state.StateNozzle, 2);
  EXPECT_EQ(Link(), 1);
  // PollStatus returns more than the state byte, so the rest is masked off before comparing with
  // what GetState reported.
  EXPECT_EQ(Ops().PollStatus(driver, 1, 1) & 0xFF, 0xE2);
}

TEST_F(ThroughTheModule, TheModulesValidatorJudgesEachReply) {
  Ops().InitLine(driver, 1);
  // Set after InitLine, so the fault meets the poll below.
  sim.LineBus(1).SetFault(sim::Fault{sim::FaultKind::kWrongCheck});
  State();
  EXPECT_NE(sim.ValidatorOf(2).code, nullptr);
  EXPECT_EQ(Link(), 3);
  // Stored by the module's CheckReply through the host's object.
  EXPECT_EQ(sim.GetStatus(2), link::kStatusError);
  EXPECT_EQ(sim.GetError(2), 222);
  // The failure must not stick: the next good reply has to bring the link status back to 1 and
  // clear the stored 222.
  sim.LineBus(1).ClearFaults();
  EXPECT_EQ(State(), 0xC0);
  EXPECT_EQ(Link(), 1);
  EXPECT_EQ(sim.GetError(2), 0);
}

TEST_F(ThroughTheModule, APresetReachesTheDispenserAndItsFuellingReadsBack) {
  Ops().InitLine(driver, 1);
  // The price is set before the preset because the dose is expected to carry it: 45.60 arrives as
  // 4560 hundredths, just as 25.5 litres arrive as 2550.
  Ops().SetPrice(driver, 1, 1, 2, 0, 0, 45.60);
  ASSERT_TRUE(dispenser.Lift(2));
  EXPECT_EQ(State(), 0xE2);
  Ops().SetDoseVolume(driver, 1, 1, 2, 0, 25.5);
  EXPECT_EQ(Link(), 1);
  const auto dose = dispenser.PendingDose();
  ASSERT_TRUE(dose.has_value());
  EXPECT_EQ(dose->kind, sim::DoseKind::kVolume);
  EXPECT_EQ(dose->amount, 2550);
  EXPECT_EQ(dose->nozzle, 2);
  EXPECT_EQ(dose->price, 4560);
  Ops().Start(driver, 1, 1, 2, false);
  EXPECT_EQ(dispenser.GetPhase(), sim::Phase::kFuelling);
  EXPECT_EQ(State(), 0xD2);
  clock.Advance(std::chrono::seconds(20));  // 30 L/min
  // Starts at an impossible amount, so a call that never writes the money fails the check below.
  double money = -1;
  const double volume = Ops().ReadCurrent(driver, 1, 1, money);
  EXPECT_EQ(Link(), 1);
  // 20 seconds at 30 L/min is 10 litres, or 1000 hundredths; at 45.60 a litre that makes 456.00,
  // or 45600. Rounding to whole hundredths keeps binary fractions out of the comparison.
  EXPECT_EQ(std::llround(volume * 100), 1000);
  EXPECT_EQ(std::llround(money * 100), 45600);
}

TEST_F(ThroughTheModule, ModuleErrorsComeBackAsTheCoresExceptions) {
  TrkState state{};
  try {
    Ops().GetState(driver, state, 33, 1, 0);  // no such line: nothing sent
    ADD_FAILURE() << "no ESerialIO";
  } catch (const ESerialIO& e) {
    EXPECT_EQ(e.Message(), messages::kState);
    // Equal pointers, not just equal text: the view must refer to the host's own constant rather
    // than to characters held by the module.
    EXPECT_EQ(e.Message().data(), messages::kState.data());  // the core's own text
  }
  EXPECT_THROW(Ops().Reserved0(driver), EAbstractError);
}

TEST_F(ThroughTheModule, ThePortManagersExceptionPassesThroughUnchangedFromOpenPort) {
  ports.failOpen = true;
  try {
    Ops().InitLine(driver, 1);
    ADD_FAILURE() << "InitLine returned";
  } catch (const ports::SerialError& e) {
    // Both the type and the text must survive the trip through the module, which is why the
    // exception is caught here instead of using EXPECT_THROW.
    EXPECT_STREQ(e.what(), "COM5 is busy");
  }
  ports.failOpen = false;
  Ops().InitLine(driver, 1);  // the line's lock was released on the way out
  EXPECT_EQ(State(), 0xC0);
}

TEST_F(ThroughTheModule, ThePortManagersExceptionInATransferIsConsumed) {
  Ops().InitLine(driver, 1);
  // Planted by hand, since the throwing transfer never reaches the simulator to set a code. The
  // module swallows the exception, reads 77 as the result of the exchange and reports failure,
  // which the host turns into ESerialIO.
  ports.SetError(1, 77);
  ports.failTransfer = true;
  // The exchange takes GetError of the transmit channel as its result.
  EXPECT_THROW(State(), ESerialIO);
  ports.failTransfer = false;
  ports.SetError(1, 0);
  EXPECT_EQ(State(), 0xC0);
  EXPECT_EQ(Link(), 1);
}

TEST(LoadingAModule, FailuresAreModuleErrors) {
  EXPECT_THROW(LoadedModule(L"Z:\\nowhere\\Dravink.dll"), ModuleError);
  // A DLL, but not a driver module.
  EXPECT_THROW(LoadedModule(L"kernel32.dll"), ModuleError);
}

// The host's object as the module sees it, called by position.
class TheFace : public ::testing::Test {
 protected:
  const DravinkPortManagerTable& Table() { return *view.Host()->Table; }
  // The code of the structured exception that call raised; 0 for none.
  template <class F>
  DWORD Raised(F call) {
    EXCEPTION_RECORD record;
    // The lambda captures nothing so that it converts to a plain function pointer; the callable
    // travels through the void pointer instead. The record is read only when the guard reports
    // that something was raised, as it is uninitialised otherwise.
    return dravink_seh_call([](void* c) { (*static_cast<F*>(c))(); }, &call, &record)
               ? record.ExceptionCode
               : 0;
  }

  sim::ManualClock clock;
  sim::SimPortManager sim{clock};
  Failing ports{sim};
  PortManagerView view{ports};
};

TEST_F(TheFace, EachPositionForwardsToThePortManager) {
  DravinkPortManager* self = view.Host();
  // 0x103 is wider than a status byte; dropping the upper bits leaves 3, which both the simulator
  // and the table must then return.
  Table().SetStatus(self, 3, 0x103);  // the low byte
  EXPECT_EQ(sim.GetStatus(3), 3);
  EXPECT_EQ(Table().GetStatus(self, 3), 3);
  Table().SetError(self, 4, 246);
  EXPECT_EQ(sim.GetError(4), 246);
  EXPECT_EQ(Table().GetError(self, 4), 246);
  Table().OpenPort(self, 7, 3, 9600, 64, 3, 0);
  using Open = sim::SimPortManager::OpenCall;
  EXPECT_EQ(sim.OpenCalls(), (std::vector<Open>{{7, 3, 9600, 64, 3, 0}}));
  const uint8_t frame[] = {0x02, '0', '1', 'S', 0x52};
  uint8_t reply[7];
  DravinkTransferRequest made;
  // The result is returned through the first argument, ahead of the object itself. Both requests
  // are built from the same frame and reply pointers, so their raw bytes can be compared directly.
  Table().MakeRequest(&made, self, 1, 1, frame, 5, reply, 0, 0, 0);
  const link::TransferRequest direct = sim.MakeRequest(1, 1, frame, 5, reply, 0, 0, 0);
  EXPECT_EQ(std::memcmp(made.Bytes, direct.bytes.data(), sizeof made.Bytes), 0);
}

TEST_F(TheFace, APortManagersExceptionLeavesAsAStructuredOne) {
  ports.failOpen = true;
  // A C++ exception escaping a noexcept lambda would end the process, so getting a code back shows
  // that the exception was converted inside the table function.
  EXPECT_EQ(Raised([this]() noexcept { Table().OpenPort(view.Host(), 1, 3, 9600, 64, 3, 0); }),
            kPortManagerErrorCode);
  EXPECT_EQ(Raised([this]() noexcept { Table().Positions5To18[0](); }),
            PortManagerView::kUnusedPositionCode);
  // failOpen is still set but affects OpenPort alone, so an ordinary call must raise nothing.
  EXPECT_EQ(Raised([this]() noexcept { Table().GetStatus(view.Host(), 1); }), 0u);
}

}  // namespace
}  // namespace dravink::cli::win32
