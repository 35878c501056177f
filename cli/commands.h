// The commands of the command-line host, defined once for the command line
// and for the lines of `shell`.
#pragma once

#include <functional>
#include <istream>

#include "cli/session.h"

namespace CLI {
class App;
}

namespace dravink::cli {

using Action = std::function<int(Session&)>;

// Adds the commands that run on a session; the chosen one lands in action.
void AddSessionCommands(CLI::App& app, Action& action);

// Runs action, turning the driver's and the devices' errors into messages
// on stderr (UTF-8) and exit statuses.
int RunReported(Session& session, const Action& action);

// `shell`: commands one per line from in, on one session.
int RunShell(Session& session, std::istream& in);

// `demo`: a whole fuelling on the built-in simulator.
int RunDemo(Session& session);

// The program: options, the command, its exit status.
int RunMain(int argc, char** argv);

// `init`: the initialization dialog's run on the terminal, for the pair of --line.
int RunInit(Session& session);

}  // namespace dravink::cli
