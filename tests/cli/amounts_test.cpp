// Prices and doses as the user writes them: decimals only, at most two of
// them (trailing zeros aside), inside their range in the user's units;
// anything else is refused before a byte goes out, never rounded or cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands/dose.h"
#include "process.h"
#include "pty.h"

namespace dravink::testing {
namespace {

using cli::AmountKind;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The range depends on the kind as well as the text: 9999.99 passes as money, while 100 is already
// too much for a price. Trailing zeros are dropped before decimals are counted, so 45.6000 counts
// as 45.6 and passes, but 1.0050 still leaves 1.005, three decimals, and is refused. A signed
// number such as -1 is read as a decimal and fails on its range; a bare "-" has no digits and
// fails on its form.
TEST(Amounts, OnlyDecimalsWithHundredthsInsideTheirRange) {
  const struct {
    const char* text;
    AmountKind kind;
    // Matched as a part of the message, so a row may give only the words that matter to it.
    const char* why;  // "" when taken
  } cases[] = {
      {"45.60", AmountKind::kPrice, ""},
      {"45.6000", AmountKind::kPrice, ""},  // trailing zeros change nothing
      {"0", AmountKind::kMoney, ""},
      {"1.", AmountKind::kVolume, ""},
      {".5", AmountKind::kVolume, ""},
      {"9999.99", AmountKind::kMoney, ""},
      {"99.99", AmountKind::kPrice, ""},
      {"10.999", AmountKind::kMoney,
       "money 10.999 has more than two decimals; the driver would round"},
      {"1.555", AmountKind::kVolume, "volume 1.555 has more than two decimals"},
      {"45.555", AmountKind::kPrice,
       "price 45.555 has more than two decimals; the driver would cut"},
      {"1.0050", AmountKind::kVolume, "more than two decimals"},
      {"0x10", AmountKind::kPrice, "price 0x10 is not written in decimals"},
      {"1e1", AmountKind::kMoney, "money 1e1 is not written in decimals"},
      {"1E1", AmountKind::kVolume, "not written in decimals"},
      {"inf", AmountKind::kVolume, "not written in decimals"},
      {"nan", AmountKind::kPrice, "not written in decimals"},
      {"", AmountKind::kPrice, "not written in decimals"},
      {".", AmountKind::kPrice, "not written in decimals"},
      {"-", AmountKind::kPrice, "not written in decimals"},
      {"1.2.3", AmountKind::kMoney, "not written in decimals"},
      {" 1", AmountKind::kMoney, "not written in decimals"},
      {"1,5", AmountKind::kMoney, "not written in decimals"},
      {"10000", AmountKind::kVolume, "volume 10000 is outside 0.00 to 9999.99"},
      {"100", AmountKind::kPrice, "price 100 is outside 0.00 to 99.99"},
      {"-1", AmountKind::kPrice, "price -1 is outside 0.00 to 99.99"},
      {"-0.01", AmountKind::kMoney, "is outside 0.00 to 9999.99"},
  };
  for (const auto& c : cases) {
    const std::string why = cli::NotAnAmount(c.text, c.kind);
    // An empty string is a part of every string, so HasSubstr would pass an accepted row even if
    // it were refused; those rows need the check for an empty answer.
    if (*c.why)
      EXPECT_THAT(why, HasSubstr(c.why)) << c.text;
    else
      EXPECT_THAT(why, IsEmpty()) << c.text;
  }
}

// The program refuses them wherever an amount is given, and sends nothing.
TEST(Amounts, TheProgramRefusesThemBeforeSending) {
  // One terminal serves all the refused runs, so a single read after the loop shows whether any of
  // them sent something.
  Pty line;
  const struct {
    std::vector<std::string> args;
    // Looked for in the error output. An amount given through an option is reported after that
    // option's name; the price command's own argument has no option to name.
    const char* says;
  } cases[] = {
      {{"--price", "1=10", "preset", "--nozzle", "1", "--money", "10.999"},
       "--money: money 10.999 has more than two decimals"},
      {{"--price", "1=10", "preset", "--nozzle", "1", "--volume", "1.555"},
       "--volume: volume 1.555 has more than two decimals"},
      {{"--price", "1=10", "preset", "--nozzle", "1", "--volume", "1e1"},
       "--volume: volume 1e1 is not written in decimals"},
      {{"--price", "1=10", "preset", "--nozzle", "1", "--volume", "10000"},
       "volume 10000 is outside 0.00 to 9999.99"},
      {{"--price", "2=0x10", "state"}, "--price: price 0x10 is not written in decimals"},
      {{"--price", "2=1e1", "state"}, "--price: price 1e1 is not written in decimals"},
      {{"--price", "2=100", "state"}, "price 100 is outside 0.00 to 99.99"},
      {{"price", "2", "0x10"}, "price 0x10 is not written in decimals"},
      {{"--flow", "0", "state"}, "--flow: flow 0 is outside 0.10 to 1000.00 litres per minute"},
  };
  for (const auto& c : cases) {
    // Each run gets a device it could really write to; without one, silence on the line would
    // prove nothing.
    std::vector<std::string> args = {"--device", "1=" + line.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output o = RunProgram(DRAVINK_PROGRAM, args);
    // Status 2 marks the refusal, against 0 for the accepted run at the end.
    EXPECT_EQ(o.status, 2) << ::testing::PrintToString(c.args) << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.says)) << ::testing::PrintToString(c.args);
  }
  // Read only once every run has ended, with 100 ms allowed for a stray byte to turn up.
  EXPECT_EQ(line.Read(1, std::chrono::milliseconds(100)), "");
  // Trailing zeros are hundredths all the same: the dose goes out as 1.55.
  const Output o = RunProgram(DRAVINK_PROGRAM, {"--json", "--price", "1=45.6000", "preset",
                                                "--nozzle", "1", "--volume", "1.5500"});
  // This run is given no --device, so it does not use the terminal above.
  EXPECT_EQ(o.status, 0) << o.err;
  // Both amounts are matched in one piece, so the price must directly follow the volume in the
  // output.
  EXPECT_THAT(o.out, HasSubstr("\"volume\":1.55,\"price\":45.60"));
}

}  // namespace
}  // namespace dravink::testing
