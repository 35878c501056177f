#include "cli/program/program.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands/demo.h"
#include "cli/commands/monitor_command.h"
#include "cli/commands/outcome.h"
#include "cli/commands/ports.h"
#include "cli/commands/report.h"
#include "cli/commands/session_commands.h"
#include "cli/commands/shell.h"
#include "cli/errors.h"
#include "cli/program/options.h"
#include "cli/program/version.h"
#include "cli/system/system.h"
#include "platform/cp1251.h"

namespace dravink::cli {

namespace {

// The commands of the program beside the session's: they take no session
// (ports, monitor, report) or run their own on it (shell, demo).
const Command kProgramCommands[] = {
    {.name = "shell",
     .help = "read commands one per line from standard input, on one driver",
     .reach = Reach::kEveryDispenser,
     .runs = Runs::kOwnRun,
     .options = [](CLI::App&, bool) -> Choose {
       return
           [](Chosen& chosen) { chosen.action = [](Session& s) { return RunShell(s, std::cin); }; };
     }},
    {.name = "demo",
     .help = "a whole fuelling on the built-in simulator",
     .runs = Runs::kOwnRun,
     .saysSimulated = true,
     .options = Plainly<RunDemo>},
    {.name = "ports",
     .help = "list the serial devices present, each free or busy",
     .reach = Reach::kEveryDispenser,
     .devices = Devices::kListed,
     .runs = Runs::kAlone,
     .options = [](CLI::App&, bool) -> Choose {
       return [](Chosen& chosen) {
         chosen.alone = [](const Settings& s) { return RunPorts(s, std::cout); };
       };
     }},
    {.name = "monitor",
     .help = "listen to a line on receive-only taps, sending nothing; every exchange decoded and "
             "judged",
     .runs = Runs::kAlone,
     .options = AddMonitorOptions},
    {.name = "report",
     .help = "draw trace files (--trace-file, the monitor's) as one page: marks, latency, faults",
     .runs = Runs::kAlone,
     .options = AddReportOptions},
};

// The words (UTF-8, the program's name first) into settings and given,
// checked as a whole; raises CLI::ParseError. The exit status when the
// program is done without a command (--version).
std::optional<int> Parse(CLI::App& app, const std::vector<std::string>& args, Settings& settings,
                         GivenOptions& given, const Chosen& chosen) {
  settings.commandLine = "dravink";
  for (std::size_t i = 1; i < args.size(); ++i) settings.commandLine += " " + args[i];
  std::vector<const char*> words;
  for (const auto& a : args) words.push_back(a.c_str());
  app.parse(static_cast<int>(words.size()), words.data());
  if (!app.remaining().empty())
    throw CLI::ExtrasError("unknown command or argument: " + app.remaining().front(),
                           CLI::ExitCodes::ExtrasError);
  if (!settings.module.empty() && !kLoadsModules)
    throw CLI::ValidationError("--module",
                               "loads a Dravink.dll, which only the Windows program can");
  if (given.version) return PrintVersion(settings.module, std::cout, std::cerr);
  if (!chosen.command) {
    std::cerr << app.help() << "\n";
    throw CLI::RequiredError("a command (state, price, preset, ..., demo; see above)");
  }
  ApplyOptions(given, *chosen.command, settings);
  return std::nullopt;
}

using Early = std::function<int(const std::string& why, int status)>;

// Runs the chosen command: alone, or on a session.
int RunChosen(const Settings& settings, const Chosen& chosen, const Early& early) {
  const Command& command = *chosen.command;
  if (command.runs == Runs::kAlone) {
    try {
      return chosen.alone(settings);
    } catch (const HostError& e) {
      return early(e.what(), kExitFailed);
    } catch (const ports::SerialError& e) {
      return early(e.what(), kExitFailed);
    }
  }
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(settings, std::cout, std::cerr);
  } catch (const HostError& e) {
    return early(e.what(), kExitFailed);
  } catch (const ports::SerialError& e) {
    return early(e.what(), kExitFailed);
  } catch (const ESerialIO& e) {
    return early(cp1251::ToUtf8(e.Message()), kExitFailed);
  }
  if (session->OnSimulator()) {
    TagSimulated();
    if (!command.saysSimulated)
      std::cerr << "note: no --device given: the built-in simulator answers, not a dispenser\n";
  }
  if (command.runs == Runs::kOwnRun) return chosen.action(*session);
  return RunReported(*session, command.name, chosen.action);
}

}  // namespace

int RunMain(int argc, char** argv) {
  CLI::App app{
      "dravink: drive fuel dispensers through the Dravink driver.\n"
      "Without --device the built-in simulator serves every line."};
  app.require_subcommand(0, 1);
  app.allow_extras();  // reported below, naming the word
  app.fallthrough();   // global options may follow the command
  Settings settings;
  GivenOptions given;
  AddGlobalOptions(app, settings, given);

  Chosen chosen;
  AddCommands(app, SessionCommands(), chosen, true);
  AddCommands(app, kProgramCommands, chosen, true);

  // Before the session: the failure as an error record too under --json,
  // which the words tell before the options are parsed.
  std::vector<std::string> args;
  const auto early = [&](const std::string& why, int status) {
    if (settings.json || std::find(args.begin(), args.end(), "--json") != args.end()) {
      Record r{app.get_subcommands().empty() ? "dravink"
                                             : app.get_subcommands().front()->get_name()};
      Print(r.Add("error", why).Add("status", int64_t{status}), true, std::cout);
    }
    std::cerr << "error: " << why << "\n";
    return status;
  };
  try {
    args = StartProgram(argc, argv);
    if (const auto done = Parse(app, args, settings, given, chosen)) return *done;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return early(e.what(), kExitUsage);
  }

  return RunChosen(settings, chosen, early);
}

}  // namespace dravink::cli
