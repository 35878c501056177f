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

constexpr int32_t kWatchInterval = 500;         // ms after each round, unless told
constexpr int32_t kMaxWatchInterval = 3600000;  // an hour
constexpr int32_t kMaxWatchRounds = 1000000000;

// The text of an amount checked as written, before CLI11 converts it.
CLI::Validator AmountRule(AmountKind kind) {
  return CLI::Validator([kind](std::string& text) { return NotAnAmount(text, kind); }, "DECIMAL");
}

}  // namespace

void AddSessionCommands(CLI::App& app, Action& action, bool oneShot) {
  auto nozzleRange = CLI::Range(1, kPriceSlots);

  app.add_subcommand("state", "poll the dispenser's state")->callback([&] { action = State; });

  auto* price =
      app.add_subcommand("price", "store a nozzle's unit price in the driver (sends nothing)");
  auto priceArgs = std::make_shared<std::pair<int32_t, double>>();
  price->add_option("NOZZLE", priceArgs->first)->required()->check(nozzleRange);
  price->add_option("PRICE", priceArgs->second)->required()->check(AmountRule(AmountKind::kPrice));
  price->callback([&, priceArgs, oneShot] {
    action = [priceArgs, oneShot](Session& s) {
      return Price(s, priceArgs->first, priceArgs->second, oneShot);
    };
  });

  auto* select = app.add_subcommand("select", "select a nozzle in the driver (sends nothing)");
  auto selectArg = std::make_shared<int32_t>();
  select->add_option("NOZZLE", *selectArg)->required()->check(nozzleRange);
  select->callback([&, selectArg, oneShot] {
    action = [selectArg, oneShot](Session& s) { return Select(s, *selectArg, oneShot); };
  });

  auto* preset = app.add_subcommand("preset", "preset a dose by volume or by money");
  struct PresetArgs {
    int32_t nozzle = 0;
    double volume = 0, money = 0;
  };
  auto presetArgs = std::make_shared<PresetArgs>();
  preset->add_option("--nozzle", presetArgs->nozzle)->required()->check(nozzleRange);
  auto* volume = preset->add_option("--volume", presetArgs->volume, "litres")
                     ->check(AmountRule(AmountKind::kVolume));
  auto* money = preset->add_option("--money", presetArgs->money, "amount of money")
                    ->check(AmountRule(AmountKind::kMoney));
  volume->excludes(money);
  auto zeroAllowed = std::make_shared<bool>(false);
  auto* zero = preset->add_flag("--zero", *zeroAllowed, "send a dose of 0 all the same");
  preset->callback([&, presetArgs, volume, money, zero, zeroAllowed] {
    if (volume->count() + money->count() == 0)
      throw CLI::RequiredError("preset needs --volume LITRES or --money AMOUNT");
    const bool byVolume = volume->count() > 0;
    if ((byVolume ? presetArgs->volume : presetArgs->money) < 0.005 && !zero->count())
      throw CLI::ValidationError(byVolume ? "--volume" : "--money",
                                 "a dose of 0.00 would go out; add --zero to send it all the same");
    action = [presetArgs, byVolume](Session& s) {
      return byVolume ? Preset(s, presetArgs->nozzle, presetArgs->volume, std::nullopt)
                      : Preset(s, presetArgs->nozzle, std::nullopt, presetArgs->money);
    };
  });

  auto* start = app.add_subcommand(
      "start", "start the dispenser; done only when the state polled after it shows the start");
  auto startArg = std::make_shared<int32_t>();
  auto* startNozzle = start->add_option("--nozzle", *startArg)->check(nozzleRange);
  start->callback([&, startArg, startNozzle] {
    const std::optional<int32_t> n =
        startNozzle->count() ? std::optional<int32_t>(*startArg) : std::nullopt;
    action = [n](Session& s) { return Start(s, n); };
  });

  app.add_subcommand("stop",
                     "stop the dispenser; done only when the state polled after it shows no "
                     "fuelling and no dose held")
      ->callback([&] { action = Stop; });
  app.add_subcommand("current", "read the running volume and money")->callback([&] {
    action = [](Session& s) { return Counters(s, false); };
  });
  app.add_subcommand("result", "read the volume and money of the fuelling")->callback([&] {
    action = [](Session& s) { return Counters(s, true); };
  });

  auto* total = app.add_subcommand("total", "read a nozzle's totalizer");
  auto totalArg = std::make_shared<int32_t>();
  total->add_option("NOZZLE", *totalArg)->required()->check(nozzleRange);
  total->callback(
      [&, totalArg] { action = [totalArg](Session& s) { return Total(s, *totalArg); }; });

  auto* watch = app.add_subcommand(
      "watch", "poll every address of every line repeatedly; running counters while fuelling");
  auto watchArgs = std::make_shared<std::pair<int32_t, int32_t>>(kWatchInterval, 0);
  watch
      ->add_option("--interval", watchArgs->first,
                   "milliseconds after each round of a line's addresses (" +
                       std::to_string(kWatchInterval) + ")")
      ->check(CLI::Range(0, kMaxWatchInterval));
  watch
      ->add_option("--count", watchArgs->second,
                   "rounds: polls of each dispenser (default: until stopped)")
      ->check(CLI::Range(1, kMaxWatchRounds));
  watch->callback([&, watchArgs] {
    action = [watchArgs](Session& s) { return RunWatch(s, watchArgs->first, watchArgs->second); };
  });

  auto* scan =
      app.add_subcommand("scan", "poll addresses on every --line at once; list those that answer");
  auto scanArgs = std::make_shared<std::pair<int32_t, int32_t>>(0, kLastAddr);
  scan->add_option("--from", scanArgs->first, "first address (0)")->check(CLI::Range(0, kLastAddr));
  scan->add_option("--to", scanArgs->second, "last address (99)")->check(CLI::Range(0, kLastAddr));
  scan->callback([&, scanArgs] {
    if (scanArgs->first > scanArgs->second)
      throw CLI::ValidationError("--from", "address " + std::to_string(scanArgs->first) +
                                               " is after --to " +
                                               std::to_string(scanArgs->second));
    action = [scanArgs](Session& s) { return RunScan(s, scanArgs->first, scanArgs->second); };
  });

  app.add_subcommand("init",
                     "initialize nozzles 1 to 4 at address 1 (only) on the pair of --line; "
                     "Ctrl-C sends a stop request first")
      ->callback([&] { action = RunInit; });

  for (const bool lift : {true, false}) {
    auto* cmd = app.add_subcommand(lift ? "lift" : "hang",
                                   lift ? "lift a nozzle (built-in simulator only)"
                                        : "hang a nozzle (built-in simulator only)");
    auto arg = std::make_shared<int32_t>();
    cmd->add_option("NOZZLE", *arg)->required()->check(nozzleRange);
    cmd->callback(
        [&, arg, lift] { action = [arg, lift](Session& s) { return Nozzle(s, *arg, lift); }; });
  }
}

}  // namespace dravink::cli
