// The simulator program's console: the commands it reads on standard input
// and the lines it prints for what happens. The grammar is in README.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/dispenser.h"
#include "sim/faults.h"

namespace dravink::sim {

struct Command {
  enum class Verb : uint8_t {
    kNone,  // an empty line or a comment
    kLift,
    kHang,
    kFlow,
    kFault,
    kRandomFaults,
    kFaultsOff,
    kStatus,
    kHelp,
    kQuit,
  };
  Verb verb = Verb::kNone;
  uint8_t address = 0;
  bool allAddresses = false;  // status without an address
  uint8_t nozzle = 0;
  int32_t flow = 0;  // hundredths of a litre per minute
  Fault fault;
  char letter = FaultPlan::kAnyLetter;
  RandomFaults random;
};

// One console line. False, with the reason in error, when it is not a
// command.
bool ParseCommand(std::string_view line, Command& command, std::string& error);

extern const char kCommandHelp[];

// "12.34" for 1234 hundredths (not negative).
std::string Hundredths(int64_t value);
// A flow such as "30" or "12.5" litres per minute, in hundredths; -1 when
// it is not a number with at most two decimals.
int32_t ParseHundredths(std::string_view text);

// One readable line for an event: address, what happened, the status after.
std::string Describe(const Event& event);
std::string Describe(uint8_t address, char letter, const Fault& fault);

}  // namespace dravink::sim
