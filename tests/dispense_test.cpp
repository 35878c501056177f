/*
 * Drives the preset, start, stop and price operations through the driver's operation table and
 * compares what reaches a scripted port manager. Setting a price sends nothing: the driver stores
 * it, and a later preset puts it in one request together with the dose. A preset must pass a state
 * gate and range checks before it stores the nozzle, sends its request and pauses, and the tests
 * pin what each early exit leaves undone. Replies are queued before the call that consumes them.
 */
#include "commands/dispense.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "commands/messages.h"
#include "support/driver_fixture.h"
#include "table/vm30_table.h"

namespace dravink::commands {
namespace {

using testing::DriverTest;
using ::testing::ElementsAre;
using testing::Reply;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class DispenseTest : public DriverTest {
 protected:
  void Price(int32_t line, int32_t nozzle, double price) {
    ops().SetPrice(driver(), line, 1, nozzle, 0, 0, price);
  }
  // Queues one accepting reply, so it comes before the operation and is repeated for each request
  // expected to succeed. Start and stop tests use the same reply.
  void Ok() { ports.Answer("01V10"); }
};

TEST_F(DispenseTest, PresetPayloadsAndFramesAreByteExact) {
  Price(1, 2, 45.6);
  const struct {
    const char* what;
    std::function<void(TVM30&, const OperationTable&)> call;
    std::string payload;
    // XOR of the payload bytes; the leading 0x02 is not part of it. For "01G": 0x30 ^ 0x31 ^ 0x47
    // = 0x46.
    char check;
  } cases[] = {
      {"start", [](TVM30& d, auto& o) { o.Start(d, 1, 1, 2, false); }, "01G", 0x46},
      {"stop", [](TVM30& d, auto& o) { o.Stop(d, 1, 1, true); }, "01B", 0x43},
      {"25.5 litres", [](TVM30& d, auto& o) { o.SetDoseVolume(d, 1, 1, 2, 0, 25.5); },
       "01V2;002550;4560", 0x60},
      {"500.00 of money", [](TVM30& d, auto& o) { o.SetDoseMoney(d, 1, 1, 2, 0, 500.0); },
       "01M2;050000;4560", 0x7C},
  };
  for (const auto& c : cases) {
    ports.ClearCalls();
    Ok();
    c.call(driver(), ops());
    ASSERT_EQ(ports.Frames().size(), 1u) << c.what;
    EXPECT_EQ(ports.Frames()[0], "\x02" + c.payload + c.check) << c.what;
  }
}

TEST_F(DispenseTest, DoseDigitsTruncateAfterAddingOneHundredth) {
  const struct {
    double amount;
    const char* digits;
  } cases[] = {{12.34, "001234"},
               {0, "000000"},
               {9999.99, "999999"},
               {0.29, "000029"},
               {1.005, "000100"},
               {1.2399, "000124"},  // 123.99000000000000021…: the whole 0.01 is needed
               {0.1, "000010"},
               {-0.0, "000000"},
               // truncated toward zero: hundredths of 0, as for 0.004
               {-0.005, "000000"},
               {-0.01, "000000"},
               {9999.995, "999999"}};
  for (const auto& c : cases) {
    ports.ClearCalls();
    Ok();
    ops().SetDoseVolume(driver(), 1, 1, 1, 0, c.amount);
    // In "01V1;001234;0000" the dose starts at index 5, after the address, the letter, the nozzle
    // and a semicolon, and is six digits wide.
    EXPECT_EQ(ports.Payloads().at(0).substr(5, 6), c.digits) << c.amount;
  }
}

TEST_F(DispenseTest, PriceIsRoundedHalfToEven) {
  const struct {
    double price;
    int32_t stored;
  } cases[] = {
      {0.125, 12},
      {0.375, 38},
      {0.625, 62},
      {0.875, 88},
      {-0.125, -12},
      {45.6, 4560},
      {99.99, 9999},
      {0, 0},
      {1e7, 1000000000},
      // Exact halves only: the double's true value decides, seen in extended precision.
      {0.005, 1},  // 0.005000000000000000104…
      {0.015, 1},  // 0.014999999999999999444…
  };
  for (const auto& c : cases) {
    Price(3, 4, c.price);
    EXPECT_EQ(driver().PriceOf(3, 4), c.stored) << c.price;
  }
}

TEST_F(DispenseTest, SetPriceUsesTheSelectedNozzleAndTouchesNothingElse) {
  // The slot is the larger of the two numbers after the line: 4 and 2 store in slot 4, 1 and 3 in
  // slot 3.
  ops().SetPrice(driver(), 1, 4, 2, 7, 7, 45.6);
  ops().SetPrice(driver(), 1, 1, 3, 7, 7, 45.6);
  EXPECT_EQ(driver().PriceOf(1, 4), 4560);
  EXPECT_EQ(driver().PriceOf(1, 3), 4560);
  EXPECT_EQ(driver().PriceOf(1, 2), 0);
  EXPECT_EQ(driver().SelNozzle[1], 1);
  // Outside the tables: nothing changes.
  for (int32_t line : {0, 33, -1}) ops().SetPrice(driver(), line, 1, 1, 0, 0, 1);
  // The first number is 0 here because a 1 would be the larger one for 0 and -3, and so select the
  // valid slot 1.
  for (int32_t nozzle : {7, 0, -3}) ops().SetPrice(driver(), 2, 0, nozzle, 0, 0, 1);
  for (int32_t slot = 1; slot <= 6; ++slot) EXPECT_EQ(driver().PriceOf(2, slot), 0);
  EXPECT_TRUE(ports.Calls().empty());
}

TEST_F(DispenseTest, UnconvertiblePriceIsStoredAsNoPriceAndPresetsRefuseIt) {
  // SetPrice raises nothing for these; the refusal comes with the preset. 3e7 is 3000000000
  // hundredths, more than an int32_t holds. 100.0 is 10000 hundredths, five digits for a field of
  // four, and -0.01 is negative.
  for (double price : {kNaN, kInf, -kInf, 3e7, 100.0, -0.01}) {
    ports.ClearCalls();
    Price(1, 1, price);
    EXPECT_EQ(Raised([&] { ops().SetDoseVolume(driver(), 1, 1, 1, 0, 1); }), messages::kDoseVolume)
        << price;
    EXPECT_TRUE(ports.Calls().empty()) << price;
  }
}

TEST_F(DispenseTest, AcceptedPresetSetsTheNozzleAndPausesUnderTheLock) {
  Price(1, 2, 45.6);
  Ok();
  ops().SetDoseVolume(driver(), 1, 1, 2, 0, 25.5);
  EXPECT_EQ(driver().SelNozzle[1], 2);
  EXPECT_THAT(pause.Pauses(), ElementsAre(1000));
  EXPECT_TRUE(WaitsForLock(1, [&] {
    Ok();
    ops().SetDoseMoney(driver(), 1, 1, 1, 0, 1);
  }));
}

TEST_F(DispenseTest, PresetPassesTheGateOnlyWhenFreeOrLifted) {
  for (uint8_t state : {0xE0, 0xE6, 0xC8, 0xD1, 0xE9, 0xD0, 0xE7}) {
    driver().DispState[1] = state;
    driver().LineLock[1].lock();  // a refused preset takes no lock: it must not wait
    // The presets need a thread of their own: the line lock lets its owner in again, so on this
    // thread they would pass even if they took it.
    auto other = std::async(std::launch::async, [&] {
      ops().SetDoseVolume(driver(), 1, 1, 3, 0, 10);
      ops().SetDoseMoney(driver(), 1, 1, 3, 0, 10);
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready) << int(state);
    // Unlocked before get(), so that a preset that did wait can finish and the test fails instead
    // of hanging.
    driver().LineLock[1].unlock();
    // get() would rethrow an error from the presets, so this also shows that the gate refuses
    // silently, without a message.
    other.get();
    EXPECT_EQ(driver().SelNozzle[1], 1) << int(state);
  }
  EXPECT_TRUE(ports.Calls().empty());
  EXPECT_TRUE(pause.Pauses().empty());
  for (uint8_t state : {0xC0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5}) {
    ports.ClearCalls();
    driver().DispState[1] = state;
    Ok();
    ops().SetDoseMoney(driver(), 1, 1, 3, 0, 10);
    EXPECT_EQ(ports.Payloads().size(), 1u) << int(state);
  }
}

TEST_F(DispenseTest, FailedPresetRaisesItsMessageWithoutPause) {
  // Status 2 with a transfer result of 1. The nonzero result is what raises the message; the
  // NoAnswer() case below has the same status with result 0 and raises nothing.
  ports.Script(Reply{"", 2, 1});
  EXPECT_EQ(Raised([&] { ops().SetDoseVolume(driver(), 1, 1, 4, 0, 1); }), messages::kDoseVolume);
  ports.Script(Reply{"", 2, 1});
  EXPECT_EQ(Raised([&] { ops().SetDoseMoney(driver(), 1, 1, 5, 0, 1); }), messages::kDoseMoney);
  EXPECT_EQ(driver().SelNozzle[1], 5);  // set before the request
  EXPECT_TRUE(pause.Pauses().empty());
  EXPECT_TRUE(LockFree(1));
  ports.NoAnswer();  // a reply that is not good still costs the pause
  EXPECT_EQ(Raised([&] { ops().SetDoseVolume(driver(), 1, 1, 4, 0, 1); }), "");
  EXPECT_EQ(Link(1), 2);
  EXPECT_THAT(pause.Pauses(), ElementsAre(1000));
}

// The state gate is open here, so the range checks alone refuse these calls. A dose of 10000.00 is
// 1000000 hundredths, seven digits for a field of six.
TEST_F(DispenseTest, PresetValuesThatDoNotFitTheirFieldsSendNothing) {
  const struct {
    const char* what;
    int32_t line, addr, nozzle;
    double amount;
  } cases[] = {
      {"dose 10000.00", 1, 1, 1, 10000.0},
      {"negative dose", 1, 1, 1, -0.02},  // -1.99 hundredths: -1
      {"NaN", 1, 1, 1, kNaN},
      {"infinite", 1, 1, 1, kInf},
      {"huge", 1, 1, 1, 1e300},
      {"nozzle 7", 1, 1, 7, 1},
      {"nozzle 0", 1, 0, 0, 1},
      {"address 100", 1, 100, 1, 1},
      {"address -1", 1, -1, 1, 1},
      {"line 0", 0, 1, 1, 1},
      {"line 33", 33, 1, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Raised([&] { ops().SetDoseVolume(driver(), c.line, c.addr, c.nozzle, 0, c.amount); }),
              messages::kDoseVolume)
        << c.what;
    EXPECT_EQ(Raised([&] { ops().SetDoseMoney(driver(), c.line, c.addr, c.nozzle, 0, c.amount); }),
              messages::kDoseMoney)
        << c.what;
  }
  EXPECT_TRUE(ports.Calls().empty());
  // Unlike a failed request, a value refused by the range checks leaves the selected nozzle as it
  // was.
  EXPECT_EQ(driver().SelNozzle[1], 1);
}

TEST_F(DispenseTest, PriceNeverSetTravelsAsZeros) {
  Ok();
  ops().SetDoseVolume(driver(), 1, 1, 6, 0, 1);
  EXPECT_EQ(ports.Payloads().at(0), "01V6;000100;0000");
}

TEST_F(DispenseTest, StartAndSelectNozzleSetTheNozzleInAnyState) {
  driver().DispState[1] = 0xD3;
  // With the last argument true, Start only records the nozzle. With false it records the nozzle
  // first and then sends, so the nozzle changes even if the request fails.
  ops().Start(driver(), 1, 1, 4, true);
  EXPECT_EQ(driver().SelNozzle[1], 4);
  ops().SelectNozzle(driver(), 1, 6, 2);
  EXPECT_EQ(driver().SelNozzle[1], 6);
  EXPECT_TRUE(ports.Calls().empty());
  ports.Script(Reply{"", 2, 3});
  EXPECT_EQ(Raised([&] { ops().Start(driver(), 1, 1, 3, false); }), messages::kStart);
  EXPECT_EQ(ports.Payloads().at(0), "01G");
  EXPECT_EQ(driver().SelNozzle[1], 3);
  EXPECT_TRUE(pause.Pauses().empty());
  // Start takes no lock.
  EXPECT_FALSE(WaitsForLock(1, [&] {
    Ok();
    ops().Start(driver(), 1, 1, 2, false);
  }));
}

TEST_F(DispenseTest, SelectNozzleGoesThroughTheTable) {
  // Static, so that the lambda below can count without capturing anything; reset because it
  // outlives a single run of the test.
  static int starts;
  starts = 0;
  OperationTable replaced = ops();
  replaced.Start = [](TVM30&, int32_t, int32_t, int32_t, bool noSend) {
    // A start that sends would add 100, so a total of 1 proves exactly one call, made with noSend
    // set.
    starts += noSend ? 1 : 100;
  };
  driver().Operations = &replaced;
  ops().SelectNozzle(driver(), 1, 1, 2);
  EXPECT_EQ(starts, 1);
}

TEST_F(DispenseTest, StopTakesTheLockAndSendsOnlyWhenAsked) {
  // The lock is taken even when nothing is to be sent, so a silent stop still waits for an
  // exchange in progress on the line.
  EXPECT_TRUE(WaitsForLock(1, [&] { ops().Stop(driver(), 1, 1, false); }));
  EXPECT_TRUE(ports.Calls().empty());
  ports.Script(Reply{"", 2, 4});
  EXPECT_EQ(Raised([&] { ops().Stop(driver(), 1, 1, true); }), messages::kStop);
  EXPECT_TRUE(LockFree(1));
  EXPECT_EQ(Raised([&] { ops().Stop(driver(), 0, 1, true); }), messages::kStop);
  EXPECT_EQ(Raised([&] { ops().Stop(driver(), 1, 100, true); }), messages::kStop);
  EXPECT_EQ(Raised([&] { ops().Stop(driver(), 33, 1, false); }), "");
}

TEST_F(DispenseTest, StopExAndStopEx2BehaveAsStop) {
  for (int32_t third : {0, -1, 12345}) {
    ports.ClearCalls();
    Ok();
    ops().StopEx(driver(), 2, 7, third, true);
    Ok();
    ops().StopEx2(driver(), 2, 7, third, true);
    // The last argument is false, so this call adds no third "07B". The varying third number never
    // shows in the payload.
    ops().StopEx2(driver(), 2, 7, third, false);
    EXPECT_THAT(ports.Payloads(), ElementsAre("07B", "07B"));
  }
}

TEST_F(DispenseTest, HeldLockLetsTheSameThreadPresetAndStop) {
  // The line lock is recursive: with the guard held, the state request, the preset and the stop
  // below must each get through on this thread. A plain mutex would block at the first of them
  // that locks.
  platform::LineLockGuard guard(driver().LineLock[1]);
  Status('1', '0');
  TrkState state;
  ops().GetState(driver(), state, 1, 1, 4);
  Ok();
  ops().SetDoseVolume(driver(), 1, 1, 1, 0, 0.0);
  Ok();
  ops().Stop(driver(), 1, 1, true);
  EXPECT_THAT(ports.Payloads(), ElementsAre("01S", "01V1;000000;0000", "01B"));
}

TEST(PresetPause, AcceptedPresetLastsAtLeastOneSecond) {
  testing::ScriptedPortManager ports;
  // Uses the real sleeping pause in place of the recording one, so this test does take a second to
  // run.
  TVM30 driver(0, &ports, platform::SleepingPause(), kVM30Operations);
  ports.Answer("01V10");
  // The steady clock cannot be set back, so a change of system time does not disturb the
  // measurement.
  const auto start = std::chrono::steady_clock::now();
  driver.Operations->SetDoseVolume(driver, 1, 1, 1, 0, 10);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace dravink::commands
