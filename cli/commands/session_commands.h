// The commands that run on a session, declared once for the command line
// and for the lines of `shell`.
#pragma once

#include <span>

#include "cli/commands/command.h"

namespace dravink::cli {

// In the order the help lists them.
std::span<const Command> SessionCommands();

}  // namespace dravink::cli
