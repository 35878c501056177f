// One whole fuelling by volume, as a host drives it, written once for any
// host: natively over the driver's table, and under Wine through
// Dravink.dll. Both must put the same requests on the line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "sim/dispenser.h"

namespace dravink::scenario {

// Host is any type with these, all on line 1, address 1:
//   SetPrice(nozzle, price); uint8_t State(); DoseVolume(nozzle, litres);
//   Start(nozzle); double Current(double& money); Result(double& volume, double& money);
//   double Total(nozzle); uint8_t Link().
template <class Host>
void Fuelling(Host& host, sim::Dispenser& dispenser, sim::ManualClock& clock) {
  using namespace std::chrono_literals;
  const auto cents = [](double v) { return std::llround(v * 100); };
  host.SetPrice(2, 45.60);
  EXPECT_EQ(host.State(), 0xC0);
  ASSERT_TRUE(dispenser.Lift(2));
  EXPECT_EQ(host.State(), 0xE2);
  host.DoseVolume(2, 25.5);
  host.Start(2);
  EXPECT_EQ(host.State(), 0xD2);
  clock.Advance(20s);  // 30 L/min
  double money = -1;
  EXPECT_EQ(cents(host.Current(money)), 1000);
  EXPECT_EQ(cents(money), 45600);
  clock.Advance(40s);
  EXPECT_EQ(host.State(), 0xDA);  // the dose is reached
  ASSERT_TRUE(dispenser.Hang(2));
  EXPECT_EQ(host.State(), 0xC0);  // status "9", answered with N
  double volume = -1;
  host.Result(volume, money);
  EXPECT_EQ(host.Link(), 1);
  EXPECT_EQ(cents(volume), dispenser.LastFuelling().volume);
  EXPECT_EQ(cents(money), dispenser.LastFuelling().money);
  EXPECT_EQ(cents(money), 116280);
  EXPECT_EQ(cents(host.Total(2)), dispenser.Totalizer(2));
}

// The payloads that fuelling puts on the line, in order.
inline const std::vector<std::string> kFuellingRequests = {
    "01S", "01S",  "01V2;002550;4560", "01G", "01S", "01L", "01R", "01S", "01S", "01N",
    "01T", "01C2",
};

}  // namespace dravink::scenario
