// The program's global options: taken by CLI11, then checked as a whole
// before anything is sent, each refusal with its reason.
#pragma once

#include <string>
#include <vector>

#include "cli/commands/command.h"
#include "cli/session/session.h"

namespace CLI {
class App;
}

namespace dravink::cli {

// What the options that are checked after parsing were given, as text.
struct GivenOptions {
  bool version = false;
  std::vector<std::string> devices, prices;  // CHANNEL=PATH, NOZZLE=PRICE
  std::vector<std::string> lines, addrs;     // N or N=A,B; A or A,B
  double flow = 0;                           // litres per minute
};

// Adds the global options to app: those taken as they are into settings,
// the others into given.
void AddGlobalOptions(CLI::App& app, Settings& settings, GivenOptions& given);

// Puts given into settings for command, as it declares what it takes; raises CLI::ValidationError
// with the reason when they do not go together.
void ApplyOptions(const GivenOptions& given, const Command& command, Settings& settings);

}  // namespace dravink::cli
