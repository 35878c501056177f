#include "cli/commands/shell.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/commands/outcome.h"
#include "cli/commands/session_commands.h"
#include "cli/system/system.h"

namespace dravink::cli {

namespace {

// One line of `shell`, parsed by the same commands as the command line.
int RunLine(Session& session, const std::string& line) {
  CLI::App app{"Commands, one a line; help lists them, quit or exit ends the shell."};
  app.require_subcommand(0, 1);
  app.allow_extras();
  Chosen chosen;
  AddCommands(app, SessionCommands(), chosen, false);
  try {
    app.parse(line, false);
    if (!app.remaining().empty() || !chosen.command)
      throw CLI::ExtrasError("unknown command: " + line, CLI::ExitCodes::ExtrasError);
    const Command& command = *chosen.command;
    if (const std::string why = OneDispenserOnly(command, session.Config()); !why.empty())
      return Failed(session, Record{command.name}, why, kExitUsage, "error");
    return RunReported(session, command.name, chosen.action);
  } catch (const CLI::CallForHelp&) {
    if (session.Config().json) {
      Record r{"help"};
      Print(r.Add("text", app.help()), true, session.Out());
    } else {
      session.Out() << app.help();
    }
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return Failed(session, Record{"shell"}, e.what(), kExitUsage, "error");
  }
}

}  // namespace

int RunShell(Session& session, std::istream& in) {
  Interrupts interrupts;  // Ctrl-C ends a watch, not the shell
  const bool prompt = &in == &std::cin && StdinIsTerminal();
  int status = kExitOk;
  std::string line;
  while (true) {
    if (prompt) std::cerr << "dravink> " << std::flush;
    if (!std::getline(in, line)) break;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t\r");
    const std::string word = line.substr(first, last - first + 1);
    if (word == "quit" || word == "exit") break;
    // A bare help becomes the --help flag, which makes the parser throw the CallForHelp that
    // RunLine catches.
    const int result = RunLine(session, word == "help" ? "--help" : line);
    session.Out().flush();
    // The shell goes on; its status is the last failure. Ctrl-C is how a watch ends.
    if (result != kExitOk && result != kExitInterrupted) status = result;
  }
  if (prompt) std::cerr << "\n";
  return status;
}

}  // namespace dravink::cli
