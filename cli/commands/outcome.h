// The commands of the command-line host, defined once for the command line
// and for the lines of `shell`.
#pragma once

#include <functional>
#include <istream>
#include <string>

#include "cli/report.h"
#include "cli/session.h"

namespace CLI {
class App;
}

namespace dravink::cli {

using Action = std::function<int(Session&)>;

// Adds the commands that run on a session; the chosen one lands in action.
// oneShot: the session ends with the command, so what it stores ends too.
void AddSessionCommands(CLI::App& app, Action& action, bool oneShot);

// Runs action, turning the driver's and the devices' errors into messages
// on stderr (UTF-8), objects on stdout with --json, and exit statuses.
int RunReported(Session& session, const std::string& command, const Action& action);

// A failure: why on stderr after lead and ": " (the command's name when lead
// is empty); the record on stdout, with why and the status in it under --json.
int Failed(Session& session, Record record, const std::string& why, int status,
           const std::string& lead = {});

// Of two exit statuses, the one that says most: a usage error (2), then a
// failed or refused request (1), then a link status other than 1 (3), then 0.
int Worst(int a, int b);

// Why command cannot run with the lines and addresses of settings (only
// scan, watch and shell take several); empty when it can.
std::string OneDispenserOnly(const std::string& command, const Settings& settings);

// Why a request for nozzle at addr would go out for another nozzle (the
// driver takes the larger of the two); empty when it would not.
std::string NozzleRule(int32_t addr, int32_t nozzle);

// 0 for link status 1, 3 for any other.
int ExitFor(uint8_t link);
// A reading is shown only when the exchange that brought it was good.
Amount Reading(uint8_t link, double value);
// The polled state: its code and nozzle only when a good reply brought them.
Record& AddState(Record& r, const TrkState& state, uint8_t link);

// While state (a good poll) shows a fuelling on a nozzle, selects that
// nozzle in the driver, whose cap on the running money takes the selected
// nozzle's price; true when it did. Not in split mode, where an address is
// its nozzle.
bool SelectFuelling(Session& session, int32_t line, int32_t addr, const TrkState& state);

// The line's state code, fresh from the line, as the driver's preset gate
// reads it.
uint8_t PolledCode(Session& session);

// `shell`: commands one per line from in, on one session; a prompt on stderr
// when standard input is a terminal.
int RunShell(Session& session, std::istream& in);

// `demo`: a whole fuelling on the built-in simulator.
int RunDemo(Session& session);

// The program: options, the command, its exit status.
int RunMain(int argc, char** argv);

// `init`: the initialization dialog's run on the terminal, for the pair of --line.
int RunInit(Session& session);

}  // namespace dravink::cli
