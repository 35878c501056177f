// Whole fuellings through the driver's operations against the simulator, as
// a host drives them: the figures the host reads are the simulator's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "driver/operation_table.h"
#include "scenario.h"
#include "sim/sim_port_manager.h"
#include "support/recording_pause.h"
#include "table/vm30_table.h"

namespace dravink {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;

// Money and litres as whole hundredths, to compare exactly with the simulator's integers. Rounding
// is needed: 0.29 * 100 is 28.999999999999996 in a double, and a cast would give 28.
int64_t Cents(double v) {
  return std::llround(v * 100);
}

class FuellingTest : public ::testing::Test {
 protected:
  FuellingTest() {
    ops.InitLine(driver, 1);
    ops.SetPrice(driver, 1, 1, 2, 0, 0, 45.60);
  }
  // Asks the dispenser for its state; this is a real request, not a look at a stored value, so
  // each call can move the driver on. It uses EXPECT because the ASSERT macros work only in
  // functions returning void.
  uint8_t State() {
    TrkState state{};
    ops.GetState(driver, state, 1, 1, 0);
    EXPECT_EQ(ops.GetLinkStatus(driver, 1), 1);
    return static_cast<uint8_t>(state.StateCode);
  }
  // Lift, preset, start, run to the dose, hang, acknowledge: the host's road.
  void Fuel(bool byMoney, double amount, std::vector<double>* running = nullptr) {
    // An ASSERT that fails here leaves Fuel but not the test that called it, so the checks after
    // the call still run and may report follow-on failures.
    ASSERT_EQ(State(), 0xC0);
    ASSERT_TRUE(dispenser.Lift(2));
    ASSERT_EQ(State(), 0xE2);
    if (byMoney) {
      ops.SetDoseMoney(driver, 1, 1, 2, 0, amount);
    } else {
      ops.SetDoseVolume(driver, 1, 1, 2, 0, amount);
    }
    ASSERT_EQ(ops.GetLinkStatus(driver, 1), 1);
    // The accepted preset shows as 0xC8 until Start turns it into 0xD2; the loop below relies on
    // having left 0xC8 first.
    ASSERT_EQ(State(), 0xC8);
    ops.Start(driver, 1, 1, 2, false);
    ASSERT_EQ(State(), 0xD2);
    // The limit of 200 only stops a fuelling that never ends. At 30 L/min each step of 1.5 s adds
    // about 0.75 L, so 25.5 L takes some 34 passes. Running out of passes is caught by the state
    // check after the loop.
    for (int i = 0; i < 200 && State() == 0xD2; ++i) {
      double money = -1;
      const double volume = ops.ReadCurrent(driver, 1, 1, money);
      ASSERT_EQ(ops.GetLinkStatus(driver, 1), 1);
      // Running figures never outrun what the volume costs.
      EXPECT_LE(Cents(money), std::llround(Cents(volume) * 45.60 + 0.5));
      if (running) running->push_back(volume);
      clock.Advance(1500ms);
    }
    ASSERT_EQ(State(), 0xDA);  // stopped at the dose, nozzle still lifted
    ASSERT_TRUE(dispenser.Hang(2));
    // This poll does the closing work: the driver sees the finished status, acknowledges it and
    // clears the selected nozzle. Without it the next Fuel would not find the line at 0xC0.
    ASSERT_EQ(State(), 0xC0);  // status "9", acknowledged with N
    EXPECT_EQ(driver.SelNozzle[1], 0);
  }

  // Declaration order matters: the ports use the clock, the dispenser belongs to the ports, and
  // the driver needs both ports and pause. The constructor body runs after all of them exist.
  sim::ManualClock clock;
  sim::SimPortManager ports{clock};
  sim::Dispenser& dispenser = ports.AddDispenser(1, 1);
  testing::RecordingPause pause;
  TVM30 driver{0, &ports, pause, kVM30Operations};
  const OperationTable& ops = *driver.Operations;
};

TEST_F(FuellingTest, ByVolumeTheHostReadsTheSimulatorsFigures) {
  double totalBefore = -1, totalAfter = -1;
  uint64_t other = 1;
  // Read before the fuelling, so that the difference to the later reading is this fuelling alone.
  ops.ReadTotal(driver, 1, 1, 2, totalBefore, other, 0, 0);
  std::vector<double> running;
  Fuel(false, 25.50, &running);
  EXPECT_TRUE(std::is_sorted(running.begin(), running.end()));
  EXPECT_GT(running.size(), 10u);

  double volume = -1, money = -1;
  ops.ReadResult(driver, 1, 1, volume, money);
  ASSERT_EQ(ops.GetLinkStatus(driver, 1), 1);
  const sim::Fuelling truth = dispenser.LastFuelling();
  EXPECT_EQ(Cents(volume), truth.volume);
  EXPECT_EQ(Cents(money), truth.money);
  EXPECT_EQ(truth.volume, 2550);
  // 25.50 L at 45.60 is 1162.80, so both figures can be stated exactly.
  EXPECT_EQ(truth.money, 116280);
  ops.ReadTotal(driver, 1, 1, 2, totalAfter, other, 0, 0);
  EXPECT_EQ(Cents(totalAfter - totalBefore), truth.volume);
  EXPECT_EQ(Cents(totalAfter), dispenser.Totalizer(2));
}

TEST_F(FuellingTest, ByMoneyTheHostReadsTheSimulatorsFigures) {
  Fuel(true, 500.00);
  double volume = -1, money = -1;
  ops.ReadResult(driver, 1, 1, volume, money);
  const sim::Fuelling truth = dispenser.LastFuelling();
  // The money is exact because it was the preset. The volume is compared only with the simulator,
  // since 500.00 / 45.60 is about 10.9649 and no whole number of hundredths.
  EXPECT_EQ(Cents(money), 50000);
  EXPECT_EQ(Cents(volume), truth.volume);
  EXPECT_EQ(Cents(money), truth.money);
  EXPECT_EQ(dispenser.Totalizer(2), truth.volume);
}

TEST_F(FuellingTest, TotalizersOnlyGrow) {
  Fuel(false, 5.00);
  Fuel(false, 7.25);
  double total = 0;
  uint64_t other = 0;
  ops.ReadTotal(driver, 1, 1, 2, total, other, 0, 0);
  // 5.00 + 7.25 = 12.25 L: the counter carries over from one fuelling to the next, where a result
  // would start again.
  EXPECT_EQ(Cents(total), 1225);
}

// The driver's table as the shared scenario's host, recording the payloads sent.
class TableHost final : public link::PortManager {
 public:
  // The driver gets this object as its port manager, so its requests pass through MakeRequest
  // below before they reach the simulator. At that moment payloads_ is not yet constructed, as it
  // is declared after driver_; the driver must therefore send nothing while it is being
  // constructed.
  TableHost(sim::SimPortManager& ports, platform::Pause& pause)
      : ports_(ports), driver_(0, this, pause, kVM30Operations) {}

  void SetPrice(int32_t nozzle, double price) {
    ops().SetPrice(driver_, 1, 1, nozzle, 0, 0, price);
  }
  uint8_t State() {
    TrkState state{};
    ops().GetState(driver_, state, 1, 1, 0);
    return static_cast<uint8_t>(state.StateCode);
  }
  void DoseVolume(int32_t nozzle, double litres) {
    ops().SetDoseVolume(driver_, 1, 1, nozzle, 0, litres);
  }
  void Start(int32_t nozzle) { ops().Start(driver_, 1, 1, nozzle, false); }
  double Current(double& money) { return ops().ReadCurrent(driver_, 1, 1, money); }
  void Result(double& volume, double& money) { ops().ReadResult(driver_, 1, 1, volume, money); }
  double Total(int32_t nozzle) {
    double total = 0;
    uint64_t other = 0;
    ops().ReadTotal(driver_, 1, 1, nozzle, total, other, 0, 0);
    return total;
  }
  uint8_t Link() { return ops().GetLinkStatus(driver_, 1); }
  const std::vector<std::string>& Payloads() const { return payloads_; }

  // Passes everything on, keeping the payload of each frame sent.
  int32_t GetError(int32_t c) override { return ports_.GetError(c); }
  void SetError(int32_t c, int32_t code) override { ports_.SetError(c, code); }
  void SetStatus(int32_t c, uint8_t s) override { ports_.SetStatus(c, s); }
  uint8_t GetStatus(int32_t c) override { return ports_.GetStatus(c); }
  void SetReplyCheck(int32_t c, link::ReplyValidator v) override { ports_.SetReplyCheck(c, v); }
  void SetReopenHandler(int32_t c, link::ReopenHandler h) override {
    ports_.SetReopenHandler(c, h);
  }
  void OpenPort(int32_t c, int32_t a, int32_t s, int32_t b, int32_t d, int32_t e) override {
    ports_.OpenPort(c, a, s, b, d, e);
  }
  int32_t Transfer(const link::TransferRequest* r, int32_t n) override {
    return ports_.Transfer(r, n);
  }
  link::TransferRequest MakeRequest(int32_t c, int32_t c2, const uint8_t* frame, int32_t length,
                                    uint8_t* buffer, int32_t reply, int32_t a, int32_t b) override {
    // Each exchange makes two requests. The receiving one has frame length 0 and is skipped. The
    // sending one holds a start byte, the payload and a check byte, so a frame of 5 bytes yields
    // the 3 from offset 1. Payloads are recorded when the request is made, whether or not the
    // transfer succeeds.
    if (length > 2) payloads_.emplace_back(reinterpret_cast<const char*>(frame) + 1, length - 2);
    return ports_.MakeRequest(c, c2, frame, length, buffer, reply, a, b);
  }

 private:
  const OperationTable& ops() { return *driver_.Operations; }
  sim::SimPortManager& ports_;
  TVM30 driver_;
  std::vector<std::string> payloads_;
};

TEST(SharedScenario, WholeFuellingPutsTheseRequestsOnTheLine) {
  sim::ManualClock clock;
  sim::SimPortManager ports{clock};
  sim::Dispenser& dispenser = ports.AddDispenser(1, 1);
  testing::RecordingPause pause;
  TableHost host(ports, pause);
  scenario::Fuelling(host, dispenser, clock);
  // Compares the whole list, so an extra poll, a repeated request or a changed order fails too.
  // Setting the price and reading the link status add no entry.
  EXPECT_EQ(host.Payloads(), scenario::kFuellingRequests);
}

// Every fault a reply can meet shows as a link status other than 1 or as
// ESerialIO: figures read with link status 1 are always the simulator's.
TEST_F(FuellingTest, FaultsNeverPassAsGoodFigures) {
  // No state is polled after the lift, so the driver still holds its initial 0xC0, which lets the
  // preset through.
  dispenser.Lift(2);
  ops.SetDoseVolume(driver, 1, 1, 2, 0, 10.0);
  ops.Start(driver, 1, 1, 2, false);
  // 6 s at 30 L/min is about 3 L of the 10 L dose, so there are figures to read while fuel still
  // flows. The clock then stands still and the readings stay comparable.
  clock.Advance(6s);
  const struct {
    FaultKind fault;
    uint8_t link;
  } cases[] = {{FaultKind::kNoAnswer, 2},   {FaultKind::kShortReply, 3}, {FaultKind::kWrongStx, 3},
               {FaultKind::kWrongCheck, 3}, {FaultKind::kLetters, 3},    {FaultKind::kNone, 1}};
  for (const auto& c : cases) {
    // L and R are both sent by ReadCurrent. A fault on just one of them must show in the link
    // status, even though the other gets a good reply.
    for (char letter : {'L', 'R', 'T', 'C'}) {
      ports.LineBus(1).ClearFaults();
      ports.LineBus(1).SetFault({c.fault}, letter);
      double volume = -1, money = -1, total = -1;
      uint64_t other = 0;
      if (letter == 'T') {
        driver.DispState[1] = 0xC0;  // read the fuelling's figures, not the counters
        ops.ReadResult(driver, 1, 1, volume, money);
      } else if (letter == 'C') {
        ops.ReadTotal(driver, 1, 1, 2, total, other, 0, 0);
      } else {
        volume = ops.ReadCurrent(driver, 1, 1, money);
      }
      const uint8_t link = ops.GetLinkStatus(driver, 1);
      EXPECT_EQ(link, c.link) << sim::FaultName(c.fault) << " " << letter;
      // Only the row without a fault gets past this point; after a fault the figures are not to be
      // used, so nothing is claimed about them.
      if (link != 1) continue;
      const sim::Fuelling truth = dispenser.LastFuelling();
      switch (letter) {
        case 'C':
          EXPECT_EQ(Cents(total), dispenser.Totalizer(2));
          break;
        case 'T':
          EXPECT_EQ(Cents(money), truth.money);
          break;
        default:
          EXPECT_EQ(Cents(volume), truth.volume);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace dravink
