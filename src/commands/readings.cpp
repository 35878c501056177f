#include "commands/readings.h"

#include "commands/messages.h"
#include "commands/request.h"

namespace dravink::commands {

namespace {

constexpr uint32_t kCounterPause = 10;  // ms between the L and the R request

// Decodes a field of the reply as a reading; a field that does not convert
// marks the exchange as failed (link status 3) and leaves out untouched.
bool Reading(TVM30& driver, int32_t line, const Buffer& buffer, link::Field field, double& out) {
  int32_t hundredths;
  if (!DecodeField(buffer, field, hundredths)) {
    driver.LinkStatus[line].store(link::kStatusError, std::memory_order_relaxed);
    return false;
  }
  out = hundredths / 100.0;
  return true;
}

// One L or R request. What it returns after a reply that was not good is
// 0; the link status tells the host not to use it.
double QueryCounter(TVM30& driver, int32_t line, int32_t addr, char letter) {
  Buffer buffer{};
  PutHeader(buffer, addr, letter);
  Request(driver, line, buffer, messages::kState);
  double value = 0;
  if (LinkGood(driver, line)) Reading(driver, line, buffer, link::reply::kCounterRead, value);
  return value;
}

}  // namespace

double ReadCurrent(TVM30& driver, int32_t line, int32_t addr, double& money) {
  RequireRequest(line, addr, messages::kState);
  platform::LineLockGuard guard(driver.LineLock[line]);
  const double volume = QueryCounter(driver, line, addr, 'L');
  if (!LinkGood(driver, line)) return volume;
  driver.Pauses->Sleep(kCounterPause);
  money = QueryCounter(driver, line, addr, 'R');
  if (!LinkGood(driver, line)) return volume;

  // The money never exceeds what the volume costs at the selected nozzle's
  // price. Without a price slot (0 after status "9") or with a negative
  // price there is no such bound, and the reading stands as sent.
  const int32_t slot = driver.SelNozzle[line];
  if (!IsPriceSlot(slot)) return volume;
  const int32_t price = driver.PriceOf(line, slot).load(std::memory_order_relaxed);
  if (price < 0) return volume;
  const long double limit = static_cast<long double>(price) * volume / 100;
  if (money - limit > 0) money = static_cast<double>(limit);
  return volume;
}

void ReadResult(TVM30& driver, int32_t line, int32_t addr, double& volume, double& money) {
  if (!IsLine(line)) Raise(messages::kState);
  const uint8_t state = driver.DispState[line].load(std::memory_order_relaxed);
  if (link::IsFuelling(state)) {  // the running counters
    volume = driver.Operations->ReadCurrent(driver, line, addr, money);
    return;
  }
  RequireRequest(line, addr, messages::kState);
  platform::LineLockGuard guard(driver.LineLock[line]);
  Buffer buffer{};
  PutHeader(buffer, addr, 'T');
  Request(driver, line, buffer, messages::kState);
  if (!LinkGood(driver, line)) return;
  if (Reading(driver, line, buffer, link::reply::kResultMoneyRead, money))
    Reading(driver, line, buffer, link::reply::kResultVolume, volume);
}

void ReadTotal(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, double& total,
               uint64_t& other, int32_t, int32_t) {
  // Both outputs are 0 on every way out, a raising one included; they are
  // zeroed under the lock, so no one sees them change while it waits.
  const auto zero = [&] { total = 0, other = 0; };
  const int32_t selected = SelectedNozzle(addr, nozzle);
  if (!IsLine(line) || !IsAddress(addr) || selected > 9) {  // one digit on the line
    zero();
    Raise(messages::kState);
  }
  platform::LineLockGuard guard(driver.LineLock[line]);
  zero();
  Buffer buffer{};
  PutHeader(buffer, addr, 'C');
  link::PutDigits(&buffer[link::request::kNozzle.position], 1, selected);
  Request(driver, line, buffer, messages::kState);
  if (LinkGood(driver, line)) Reading(driver, line, buffer, link::reply::kTotal, total);
}

}  // namespace dravink::commands
