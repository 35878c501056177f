// A Delphi host runs with the x87 control word 0x1332 (invalid operation,
// zero divide and overflow unmasked): no amount it passes may raise a
// floating-point exception, and the host's control word comes back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "checked_call.h"
#include "host_fixture.h"

namespace dravink::wine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Amounts that do not fit a field, or that no arithmetic should meet.
const double kAmounts[] = {kNaN,   -kNaN,    kInf,         -kInf,         1e300,
                           -1e300, 4.9e-324, 2147483648.0, -2147483649.0, 1e10};

class FloatingPoint : public HostTest {
 protected:
  // Calls entry with args under the host's control word. A raise may only
  // be the driver's refusal of the request; it too restores the word.
  void ExpectNoFpuException(int entry, const Args& args) {
    CallRecord call{};
    const auto raised =
        Catch([&]() noexcept { call = CallChecked(EntryAddress(driver, entry), args); });
    if (raised) {
      EXPECT_EQ(raised->code, DRAVINK_EXCEPTION_SERIAL_IO) << *raised;
      EXPECT_EQ(raised->cw, AsStored(kHostControlWord));
      return;
    }
    EXPECT_EQ(call.espDelta, 0);
    EXPECT_EQ(call.cwAfter, AsStored(kHostControlWord));
    EXPECT_EQ(call.swAfter & kFpuExceptionFlags, 0);
  }
};

TEST_F(FloatingPoint, PricesAndDosesOfAnyValue) {
  for (double amount : kAmounts) {
    SCOPED_TRACE(amount);
    for (int entry : {DRAVINK_SET_PRICE, DRAVINK_SET_DOSE_VOLUME, DRAVINK_SET_DOSE_MONEY}) {
      SCOPED_TRACE("entry " + std::to_string(entry));
      Args args = Args().Ptr(driver).Word(1).Word(1).Word(2).Word(0);
      if (entry == DRAVINK_SET_PRICE) args.Word(0);
      ExpectNoFpuException(entry, args.Float(amount));
    }
  }
}

TEST_F(FloatingPoint, ReadingsAgainstAnyPrice) {
  for (double price : kAmounts) {
    SCOPED_TRACE(price);
    Entries().SetPrice(driver, 1, 1, 1, 0, 0, price);
    ports.Reset();
    ports.Answer("01L0099999999");
    ports.Answer("01R0099999999");
    ports.Answer("01T0000000000000000000000");
    double volume = 0, money = 0;
    ExpectNoFpuException(DRAVINK_READ_CURRENT, Args().Ptr(driver).Word(1).Word(1).Ptr(&money));
    ExpectNoFpuException(DRAVINK_READ_RESULT,
                         Args().Ptr(driver).Word(1).Word(1).Ptr(&volume).Ptr(&money));
  }
}

}  // namespace
}  // namespace dravink::wine
