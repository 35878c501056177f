// A command declared once: its name, what it takes of the lines, addresses
// and devices given, what it runs on, and its options. The program, the
// option checks and the shell read the declarations; none compares names.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "cli/commands/outcome.h"

namespace CLI {
class App;
}

namespace dravink::cli {

// The lines and addresses a command takes.
enum class Reach {
  kOneDispenser,    // one --line, one --addr
  kEveryDispenser,  // every --line with its addresses (watch, shell, ports)
  kEveryLine,       // every --line, the addresses its own options give (scan)
};

// What the --device options are to a command.
enum class Devices {
  kOnLines,  // each a channel of a --line, one device to a line
  kListed,   // listed as they are, on no line (ports)
};

// What a command runs on.
enum class Runs {
  kAlone,     // no driver, no session: it opens what it needs itself
  kReported,  // requests on the session, its failure reported under its name
  kOwnRun,    // its own run on the session, reporting as it goes (shell, demo)
};

using Alone = std::function<int(const Settings&)>;

struct Command;

// The command chosen and what it runs: action on the session, or alone.
struct Chosen {
  const Command* command = nullptr;
  Action action;
  Alone alone;
};

// Called when the command is chosen, after its options are parsed; raises
// CLI::ParseError when they do not go together.
using Choose = std::function<void(Chosen&)>;

struct Command {
  const char* name;
  const char* help;
  Reach reach = Reach::kOneDispenser;
  Devices devices = Devices::kOnLines;
  Runs runs = Runs::kReported;
  bool saysSimulated = false;  // tells the user itself that the built-in simulator answers
  // Adds the command's options to cmd. oneShot: the session ends with the
  // command, so what it stores ends too.
  Choose (*options)(CLI::App& cmd, bool oneShot) = nullptr;
};

// A command without options that runs run on the session.
template <int (*run)(Session&)>
Choose Plainly(CLI::App&, bool) {
  return [](Chosen& chosen) { chosen.action = run; };
}

// Adds commands to app as subcommands, in their order; the one chosen lands
// in chosen.
void AddCommands(CLI::App& app, std::span<const Command> commands, Chosen& chosen, bool oneShot);

// Why command cannot run with the lines and addresses of settings; empty
// when it can.
std::string OneDispenserOnly(const Command& command, const Settings& settings);

}  // namespace dravink::cli
