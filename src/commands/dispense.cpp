#include "commands/dispense.h"

#include <cmath>
#include <limits>

#include "commands/messages.h"
#include "commands/request.h"

namespace dravink::commands {

// Doses and prices are computed in the 80-bit extended format.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double is not the 80-bit extended format here");

namespace {

constexpr uint32_t kPresetPause = 1000;  // ms after each accepted preset, under the lock
constexpr int64_t kDoseLimit = 999999;   // six digits of hundredths
constexpr int32_t kPriceLimit = 9999;    // four digits of hundredths
// What the x87 stores for a value that does not convert to an integer.
constexpr int32_t kIndefinite = std::numeric_limits<int32_t>::min();

// amount × 100 + 0.01, truncated toward zero; -1 when the result does not
// fit six digits (NaN fails both tests). A tiny negative amount truncates to 0.
int64_t DoseHundredths(double amount) {
  const long double x = static_cast<long double>(amount) * 100.0L + 0.01L;
  if (!(x > -1 && x < kDoseLimit + 1)) return -1;
  return static_cast<int64_t>(x);
}

void SetDose(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, double amount, char letter,
             std::string_view message) {
  if (!IsLine(line)) Raise(message);
  if (!AcceptsPreset(driver.DispState[line].load(std::memory_order_relaxed))) return;

  // Nothing is sent that would carry another value than the host's.
  const int32_t selected = SelectedNozzle(addr, nozzle);
  if (!IsAddress(addr) || !IsPriceSlot(selected)) Raise(message);
  const int64_t dose = DoseHundredths(amount);
  if (dose < 0) Raise(message);

  platform::LineLockGuard guard(driver.LineLock[line]);
  const int32_t price = driver.PriceOf(line, selected).load(std::memory_order_relaxed);
  if (price < 0 || price > kPriceLimit) Raise(message);
  driver.SelNozzle[line] = static_cast<uint8_t>(selected);

  Buffer buffer{};
  PutHeader(buffer, addr, letter);
  using namespace link::request;
  link::PutDigits(&buffer[kNozzle.position], kNozzle.width, selected);
  buffer[kDoseSeparator] = ';';
  link::PutDigits(&buffer[kDose.position], kDose.width, dose);  // fits: checked above
  buffer[kPriceSeparator] = ';';
  link::PutDigits(&buffer[kPrice.position], kPrice.width, price);
  Request(driver, line, buffer, message);
  driver.Pauses->Sleep(kPresetPause);
}

}  // namespace

// price × 100, rounded half to even, independent of the FPU rounding mode.
int32_t PriceHundredths(double price) {
  const long double x = static_cast<long double>(price) * 100.0L;
  if (!(std::fabs(x) < 2147483647.5L)) return kIndefinite;  // NaN, infinite or beyond 32 bits
  long double whole = std::floor(x);
  const long double fraction = x - whole;
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0)) whole += 1;
  if (whole > std::numeric_limits<int32_t>::max()) return kIndefinite;
  return static_cast<int32_t>(whole);
}

void SetPrice(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, int32_t, int32_t,
              double price) {
  const int32_t slot = SelectedNozzle(addr, nozzle);
  if (!IsLine(line) || !IsPriceSlot(slot)) return;
  driver.PriceOf(line, slot).store(PriceHundredths(price), std::memory_order_relaxed);
}

void Start(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, bool noSend) {
  if (!IsLine(line)) {
    if (noSend) return;
    Raise(messages::kStart);
  }
  driver.SelNozzle[line] = static_cast<uint8_t>(SelectedNozzle(addr, nozzle));
  if (noSend) return;
  if (!IsAddress(addr)) Raise(messages::kStart);
  Buffer buffer{};
  PutHeader(buffer, addr, 'G');
  Request(driver, line, buffer, messages::kStart);
}

void SelectNozzle(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle) {
  driver.Operations->Start(driver, line, addr, nozzle, true);
}

void SetDoseVolume(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, int32_t,
                   double volume) {
  SetDose(driver, line, addr, nozzle, volume, 'V', messages::kDoseVolume);
}

void SetDoseMoney(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, int32_t,
                  double money) {
  SetDose(driver, line, addr, nozzle, money, 'M', messages::kDoseMoney);
}

uint8_t Stop(TVM30& driver, int32_t line, int32_t addr, bool send) {
  if (!IsLine(line)) {
    if (send) Raise(messages::kStop);
    return 0;
  }
  platform::LineLockGuard guard(driver.LineLock[line]);
  if (send) {
    if (!IsAddress(addr)) Raise(messages::kStop);
    Buffer buffer{};
    PutHeader(buffer, addr, 'B');
    Request(driver, line, buffer, messages::kStop);
  }
  return 0;  // no value is defined for the result
}

uint8_t StopEx(TVM30& driver, int32_t line, int32_t addr, int32_t, bool send) {
  return driver.Operations->Stop(driver, line, addr, send);
}

uint8_t StopEx2(TVM30& driver, int32_t line, int32_t addr, int32_t third, bool send) {
  return driver.Operations->StopEx(driver, line, addr, third, send);
}

}  // namespace dravink::commands
