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

// The commands of the program alone: they take no session (ports,
// monitor, report) or run their own on it (shell, demo).
struct ProgramCommands {
  bool shell = false, demo = false, ports = false;
  MonitorSettings monitor;
  ReportSettings report;
};

void AddProgramCommands(CLI::App& app, ProgramCommands& chosen) {
  app.add_subcommand("shell", "read commands one per line from standard input, on one driver")
      ->callback([&] { chosen.shell = true; });
  app.add_subcommand("demo", "a whole fuelling on the built-in simulator")->callback([&] {
    chosen.demo = true;
  });
  app.add_subcommand("ports", "list the serial devices present, each free or busy")->callback([&] {
    chosen.ports = true;
  });
  AddMonitorCommand(app, chosen.monitor);
  AddReportCommand(app, chosen.report);
}

// The words (UTF-8, the program's name first) into settings and given,
// checked as a whole; raises CLI::ParseError. The exit status when the
// program is done without a command (--version).
std::optional<int> Parse(CLI::App& app, const std::vector<std::string>& args, Settings& settings,
                         GivenOptions& given) {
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
  if (app.get_subcommands().empty()) {
    std::cerr << app.help() << "\n";
    throw CLI::RequiredError("a command (state, price, preset, ..., demo; see above)");
  }
  ApplyOptions(given, app.get_subcommands().front()->get_name(), settings);
  return std::nullopt;
}

using Early = std::function<int(const std::string& why, int status)>;

// Runs the chosen command: ports and monitor alone, the others on a session.
int RunChosen(const Settings& settings, const ProgramCommands& chosen, const std::string& command,
              const Action& action, const Early& early) {
  if (chosen.ports) return RunPorts(settings, std::cout);
  if (chosen.report.chosen) return RunReport(chosen.report, std::cerr);
  if (chosen.monitor.chosen) {
    try {
      return RunMonitor(chosen.monitor, settings.json, settings.trace, settings.traceFile,
                        settings.commandLine, std::cout, std::cerr);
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
    if (!chosen.demo)  // the demo says so itself
      std::cerr << "note: no --device given: the built-in simulator answers, not a dispenser\n";
  }
  if (chosen.demo) return RunDemo(*session);
  if (chosen.shell) return RunShell(*session, std::cin);
  return RunReported(*session, command, action);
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

  Action action;
  AddSessionCommands(app, action, true);
  ProgramCommands chosen;
  AddProgramCommands(app, chosen);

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
    if (const auto done = Parse(app, args, settings, given)) return *done;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return early(e.what(), kExitUsage);
  }

  return RunChosen(settings, chosen, app.get_subcommands().front()->get_name(), action, early);
}

}  // namespace dravink::cli
