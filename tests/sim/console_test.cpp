/*
 * Checks the text side of the simulator: console lines become a Command, amounts go to and from
 * decimal text, and events and faults become lines to print. ParseCommand fills the Command and
 * returns true, or returns false with a message in error. Amounts and flows are whole hundredths,
 * so 12.5 in a line is 1250 in the Command. The functions are called directly, with no bus or
 * dispenser behind them.
 */
#include "sim/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dravink::sim {
namespace {

using namespace std::chrono_literals;
using Verb = Command::Verb;

TEST(ParseCommand, ReadsEveryCommand) {
  // A row names the fields that its line should set, and the loop checks that the others keep
  // these defaults. Leading blanks, a tab between words and a carriage return at the end are
  // accepted.
  struct Case {
    const char* line;
    Verb verb;
    uint8_t address = 0;
    uint8_t nozzle = 0;
    int32_t flow = 0;
    Fault fault = {};
    char letter = 0;
  } cases[] = {
      {"", Verb::kNone},
      {"   # a comment", Verb::kNone},
      {"lift 1 2", Verb::kLift, 1, 2},
      {"  hang\t99 6\r", Verb::kHang, 99, 6},
      {"flow 3 12.5", Verb::kFlow, 3, 0, 1250},
      {"flow 3 30", Verb::kFlow, 3, 0, 3000},
      {"flow 3 0.05", Verb::kFlow, 3, 0, 5},
      {"fault noanswer", Verb::kFault, 0, 0, 0, {FaultKind::kNoAnswer}},
      {"fault short L", Verb::kFault, 0, 0, 0, {FaultKind::kShortReply}, 'L'},
      {"fault stx", Verb::kFault, 0, 0, 0, {FaultKind::kWrongStx}},
      {"fault check C", Verb::kFault, 0, 0, 0, {FaultKind::kWrongCheck}, 'C'},
      {"fault letters T", Verb::kFault, 0, 0, 0, {FaultKind::kLetters}, 'T'},
      {"fault delay 1500", Verb::kFault, 0, 0, 0, {FaultKind::kDelay, 1500ms}},
      {"fault delay 20 S", Verb::kFault, 0, 0, 0, {FaultKind::kDelay, 20ms}, 'S'},
      {"fault off", Verb::kFaultsOff},
      {"status 7", Verb::kStatus, 7},
      {"help", Verb::kHelp},
      {"quit", Verb::kQuit},
  };
  for (const auto& c : cases) {
    // New for each line, so a value from an earlier command cannot pass for a parsed one.
    Command command;
    std::string error;
    ASSERT_TRUE(ParseCommand(c.line, command, error)) << c.line << ": " << error;
    EXPECT_EQ(command.verb, c.verb) << c.line;
    EXPECT_EQ(command.address, c.address) << c.line;
    EXPECT_EQ(command.nozzle, c.nozzle) << c.line;
    EXPECT_EQ(command.flow, c.flow) << c.line;
    EXPECT_EQ(command.fault, c.fault) << c.line;
    EXPECT_EQ(command.letter, c.letter) << c.line;
  }
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommand("status", command, error));
  EXPECT_TRUE(command.allAddresses);
  // The chance is in thousandths: 250 is one reply in four.
  ASSERT_TRUE(ParseCommand("fault random 42 250", command, error));
  EXPECT_EQ(command.verb, Verb::kRandomFaults);
  EXPECT_EQ(command.random.seed, 42u);
  EXPECT_EQ(command.random.perMille, 250u);
}

TEST(ParseCommand, RejectsWhatIsNotACommand) {
  // Nozzles run from 1 to 6, addresses end at 99 and a chance ends at 1000. A flow has at most two
  // decimals, with digits on both sides of a point. In "fault delay S" the letter stands where the
  // milliseconds belong.
  const char* lines[] = {
      "lift 1",        "lift 1 7",       "lift 1 0",
      "lift 100 1",    "hang x 1",       "lift 1 2 3",
      "flow 1 12.345", "flow 1 -3",      "flow 1 .5",
      "flow 1 5.",     "fault",          "fault bogus",
      "fault short X", "fault short SS", "fault delay",
      "fault delay S", "fault random 1", "fault random 1 1001",
      "fault off now", "status 1 2",     "quit now",
      "launch",        "a b c d e f g",
  };
  for (const char* line : lines) {
    Command command;
    std::string error;
    EXPECT_FALSE(ParseCommand(line, command, error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(Hundredths, FormatsAndParses) {
  EXPECT_EQ(Hundredths(0), "0.00");
  EXPECT_EQ(Hundredths(5), "0.05");
  EXPECT_EQ(Hundredths(116280), "1162.80");
  // A single decimal counts as tenths: 1162.8 is 1162 x 100 + 80. Bad text gives -1, which no good
  // amount can be.
  EXPECT_EQ(ParseHundredths("1162.8"), 116280);
  EXPECT_EQ(ParseHundredths("0.05"), 5);
  EXPECT_EQ(ParseHundredths(""), -1);
  EXPECT_EQ(ParseHundredths("1e3"), -1);
}

TEST(Describe, SaysWhatHappenedWithTheAmounts) {
  // The fields are kind, address, letter, nozzle, status, fuelling and dose, in that order; those
  // that a kind has no use for stay empty.
  Event reached{EventKind::kDoseReached, 1, 0, 0, {'6', 2}, {2, {}, 2550, 116280, true}, {}};
  EXPECT_EQ(Describe(reached), "01 dose reached: 25.50 L, money 1162.80 (status 62)");
  // The amount of a money dose is hundredths of money, so 50000 prints as 500.00; in a volume dose
  // it would be hundredths of a litre.
  Event dose{EventKind::kDoseAccepted,          12, 'M', 0, {'3', 1}, {},
             {DoseKind::kMoney, 50000, 1, 4560}};
  EXPECT_EQ(Describe(dose), "12 dose 500.00 money on nozzle 1 at 45.60 accepted (status 31)");
  Event hung{EventKind::kHung, 1, 0, 2, {'9', 2}, {}, {}};
  EXPECT_EQ(Describe(hung), "01 nozzle 2 hung (status 92)");
  EXPECT_EQ(Describe(3, 'R', {FaultKind::kDelay, 250ms}), "03 R reply: fault delay 250 ms");
}

}  // namespace
}  // namespace dravink::sim
