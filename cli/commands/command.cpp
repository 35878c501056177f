/*
 * Turns command declarations into CLI11 subcommands whose callbacks record the chosen one, and
 * checks a command's reach against the lines and addresses in the settings.
 */
#include "cli/commands/command.h"

#include <CLI/CLI.hpp>

namespace dravink::cli {

void AddCommands(CLI::App& app, std::span<const Command> commands, Chosen& chosen, bool oneShot) {
  for (const Command& command : commands) {
    CLI::App* cmd = app.add_subcommand(command.name, command.help);
    // Options are added now, but choose runs during parsing; commands and chosen are captured by
    // reference and must live until then.
    cmd->callback([&chosen, &command, choose = command.options(*cmd, oneShot)] {
      // If this throws, chosen.command keeps its old value.
      choose(chosen);
      chosen.command = &command;
    });
  }
}

std::string OneDispenserOnly(const Command& command, const Settings& settings) {
  const std::string name = command.name;
  switch (command.reach) {
    case Reach::kEveryDispenser:
      return {};
    case Reach::kEveryLine:
      // One entry in addrs still passes; two do not.
      if (settings.addrs.size() > 1 || !settings.lineAddrs.empty())
        return name + " polls addresses --from A to --to B on each --line: give it no addresses";
      return {};
    case Reach::kOneDispenser:
      break;
  }
  if (settings.Dispensers() == 1) return {};
  return name + " drives one dispenser: give one --line and one --addr (several are for " +
         "watch)";
}

}  // namespace dravink::cli
