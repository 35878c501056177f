#include "cli/commands/session_commands.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>

#include "cli/commands/dose.h"
#include "cli/commands/init.h"
#include "cli/commands/readings.h"
#include "cli/commands/scan.h"
#include "cli/commands/watch.h"
#include "cli/session/polling.h"

namespace dravink::cli {

namespace {

// Both the default of --interval and the figure its help text shows, so the two cannot drift
// apart.
constexpr int32_t kWatchInterval = 500;         // ms after each round, unless told
constexpr int32_t kMaxWatchInterval = 3600000;  // an hour
constexpr int32_t kMaxWatchRounds = 1000000000;

CLI::Range NozzleRange() {
  return CLI::Range(1, kPriceSlots);
}

// The text of an amount checked as written, before CLI11 converts it.
CLI::Validator AmountRule(AmountKind kind) {
  return CLI::Validator([kind](std::string& text) { return NotAnAmount(text, kind); }, "DECIMAL");
}

// A nozzle named as the command's one argument.
std::shared_ptr<int32_t> NozzleArg(CLI::App& cmd) {
  auto nozzle = std::make_shared<int32_t>();
  cmd.add_option("NOZZLE", *nozzle)->required()->check(NozzleRange());
  return nozzle;
}

Choose PriceOptions(CLI::App& cmd, bool oneShot) {
  auto args = std::make_shared<std::pair<int32_t, double>>();
  cmd.add_option("NOZZLE", args->first)->required()->check(NozzleRange());
  cmd.add_option("PRICE", args->second)->required()->check(AmountRule(AmountKind::kPrice));
  return [args, oneShot](Chosen& chosen) {
    chosen.action = [args, oneShot](Session& s) {
      return Price(s, args->first, args->second, oneShot);
    };
  };
}

Choose SelectOptions(CLI::App& cmd, bool oneShot) {
  return [nozzle = NozzleArg(cmd), oneShot](Chosen& chosen) {
    chosen.action = [nozzle, oneShot](Session& s) { return Select(s, *nozzle, oneShot); };
  };
}

Choose PresetOptions(CLI::App& cmd, bool) {
  struct PresetArgs {
    int32_t nozzle = 0;
    double volume = 0, money = 0;
    bool zero = false;
  };
  auto args = std::make_shared<PresetArgs>();
  cmd.add_option("--nozzle", args->nozzle)->required()->check(NozzleRange());
  auto* volume =
      cmd.add_option("--volume", args->volume, "litres")->check(AmountRule(AmountKind::kVolume));
  auto* money = cmd.add_option("--money", args->money, "amount of money")
                    ->check(AmountRule(AmountKind::kMoney));
  volume->excludes(money);
  auto* zero = cmd.add_flag("--zero", args->zero, "send a dose of 0 all the same");
  return [args, volume, money, zero](Chosen& chosen) {
    if (volume->count() + money->count() == 0)
      throw CLI::RequiredError("preset needs --volume LITRES or --money AMOUNT");
    const bool byVolume = volume->count() > 0;
    if ((byVolume ? args->volume : args->money) < 0.005 && !zero->count())
      throw CLI::ValidationError(byVolume ? "--volume" : "--money",
                                 "a dose of 0.00 would go out; add --zero to send it all the same");
    chosen.action = [args, byVolume](Session& s) {
      return byVolume ? Preset(s, args->nozzle, args->volume, std::nullopt)
                      : Preset(s, args->nozzle, std::nullopt, args->money);
    };
  };
}

Choose StartOptions(CLI::App& cmd, bool) {
  auto nozzle = std::make_shared<int32_t>();
  auto* option = cmd.add_option("--nozzle", *nozzle)->check(NozzleRange());
  return [nozzle, option](Chosen& chosen) {
    const std::optional<int32_t> n =
        option->count() ? std::optional<int32_t>(*nozzle) : std::nullopt;
    chosen.action = [n](Session& s) { return Start(s, n); };
  };
}

template <bool result>
Choose CountersOptions(CLI::App&, bool) {
  return [](Chosen& chosen) { chosen.action = [](Session& s) { return Counters(s, result); }; };
}

Choose TotalOptions(CLI::App& cmd, bool) {
  return [nozzle = NozzleArg(cmd)](Chosen& chosen) {
    chosen.action = [nozzle](Session& s) { return Total(s, *nozzle); };
  };
}

Choose WatchOptions(CLI::App& cmd, bool) {
  auto args = std::make_shared<std::pair<int32_t, int32_t>>(kWatchInterval, 0);
  cmd.add_option("--interval", args->first,
                 "milliseconds after each round of a line's addresses (" +
                     std::to_string(kWatchInterval) + ")")
      ->check(CLI::Range(0, kMaxWatchInterval));
  cmd.add_option("--count", args->second,
                 "rounds: polls of each dispenser (default: until stopped)")
      ->check(CLI::Range(1, kMaxWatchRounds));
  return [args](Chosen& chosen) {
    chosen.action = [args](Session& s) { return RunWatch(s, args->first, args->second); };
  };
}

Choose ScanOptions(CLI::App& cmd, bool) {
  auto args = std::make_shared<std::pair<int32_t, int32_t>>(0, kLastAddr);
  cmd.add_option("--from", args->first, "first address (0)")->check(CLI::Range(0, kLastAddr));
  cmd.add_option("--to", args->second, "last address (99)")->check(CLI::Range(0, kLastAddr));
  return [args](Chosen& chosen) {
    if (args->first > args->second)
      throw CLI::ValidationError("--from", "address " + std::to_string(args->first) +
                                               " is after --to " + std::to_string(args->second));
    chosen.action = [args](Session& s) { return RunScan(s, args->first, args->second); };
  };
}

template <bool lift>
Choose NozzleOptions(CLI::App& cmd, bool) {
  return [nozzle = NozzleArg(cmd)](Chosen& chosen) {
    chosen.action = [nozzle](Session& s) { return Nozzle(s, *nozzle, lift); };
  };
}

const Command kSessionCommands[] = {
    {.name = "state", .help = "poll the dispenser's state", .options = Plainly<State>},
    {.name = "price",
     .help = "store a nozzle's unit price in the driver (sends nothing)",
     .options = PriceOptions},
    {.name = "select",
     .help = "select a nozzle in the driver (sends nothing)",
     .options = SelectOptions},
    {.name = "preset", .help = "preset a dose by volume or by money", .options = PresetOptions},
    {.name = "start",
     .help = "start the dispenser; done only when the state polled after it shows the start",
     .options = StartOptions},
    {.name = "stop",
     .help = "stop the dispenser; done only when the state polled after it shows no "
             "fuelling and no dose held",
     .options = Plainly<Stop>},
    {.name = "current",
     .help = "read the running volume and money",
     .options = CountersOptions<false>},
    {.name = "result",
     .help = "read the volume and money of the fuelling",
     .options = CountersOptions<true>},
    {.name = "total", .help = "read a nozzle's totalizer", .options = TotalOptions},
    {.name = "watch",
     .help = "poll every address of every line repeatedly; running counters while fuelling",
     .reach = Reach::kEveryDispenser,
     .options = WatchOptions},
    {.name = "scan",
     .help = "poll addresses on every --line at once; list those that answer",
     .reach = Reach::kEveryLine,
     .options = ScanOptions},
    {.name = "init",
     .help = "initialize nozzles 1 to 4 at address 1 (only) on the pair of --line; "
             "Ctrl-C sends a stop request first",
     .options = Plainly<RunInit>},
    {.name = "lift",
     .help = "lift a nozzle (built-in simulator only)",
     .options = NozzleOptions<true>},
    {.name = "hang",
     .help = "hang a nozzle (built-in simulator only)",
     .options = NozzleOptions<false>},
};

}  // namespace

std::span<const Command> SessionCommands() {
  return kSessionCommands;
}

}  // namespace dravink::cli
