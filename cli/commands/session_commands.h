// The commands that run on a session, wired to CLI11 once for the command
// line and for the lines of `shell`.
#pragma once

#include "cli/commands/outcome.h"

namespace CLI {
class App;
}

namespace dravink::cli {

// Adds them to app; the chosen one lands in action. oneShot: the session
// ends with the command, so what it stores ends too.
void AddSessionCommands(CLI::App& app, Action& action, bool oneShot);

}  // namespace dravink::cli
