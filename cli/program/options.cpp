/*
 * Declares the global command-line options and turns what was given into checked settings. It
 * works in two steps: AddGlobalOptions binds each option either straight to the settings or to raw
 * texts, and after parsing ApplyOptions converts those texts, once the command is known. Rules
 * that span several options, such as lines sharing a channel, are checked in that second step. A
 * bad value is raised as a CLI validation error that says what was wrong.
 */
#include "cli/program/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "cli/commands/command.h"
#include "cli/commands/dose.h"
#include "cli/commands/scan.h"
#include "cli/output/records.h"
#include "cli/session/polling.h"
#include "cli/system/system.h"
#include "ports/channel_book.h"

namespace dravink::cli {

namespace {

constexpr int32_t kLastChannel = 33;  // line 32 receives on it
constexpr int32_t kLastLine = 32;
constexpr double kMinFlow = 0.1, kMaxFlow = 1000.0;  // litres per minute
constexpr int32_t kMaxTimeout = 60000;               // ms

// A whole number as C reads it (decimal, 0x hex, 0 octal), all of text.
bool ParseNumber(const std::string& text, int32_t& value) {
  // Without this an empty text would pass as 0: strtoll would stop at its start, which is also its
  // end.
  if (text.empty()) return false;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 0);
  // Narrowed first and compared below, so a number too big for 32 bits is refused: 4294967297
  // becomes 1, which differs from what was parsed. The value is written even when the result is
  // false.
  value = static_cast<int32_t>(parsed);
  return end == text.c_str() + text.size() && value == parsed;
}

// Lets KeyValue take text values, such as paths, through the same call as numbers.
bool ParseNumber(const std::string& text, std::string& value) {
  value = text;
  return true;
}

// "N=VALUE" into its two halves.
template <class T>
std::pair<int32_t, T> KeyValue(const std::string& text, const char* option) {
  // Split at the first sign, so a value may hold others: "1=a=b" gives 1 and "a=b".
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw CLI::ValidationError(option, "expected NUMBER=VALUE, got \"" + text + "\"");
  int32_t key;
  T value;
  if (!ParseNumber(text.substr(0, eq), key))
    throw CLI::ValidationError(option, "\"" + text.substr(0, eq) + "\" is not a number");
  if (!ParseNumber(text.substr(eq + 1), value))
    throw CLI::ValidationError(option, "\"" + text.substr(eq + 1) + "\" is not a valid value");
  return {key, value};
}

// A list of addresses, "3,7": each 0 to 99, none twice.
std::vector<int32_t> AddressList(const std::string& text, const std::string& option) {
  std::vector<int32_t> addrs;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    // An empty word, from "3,,7" or a comma at the end, is refused below because ParseNumber takes
    // no empty text.
    const std::string word = text.substr(from, comma == std::string::npos ? comma : comma - from);
    int32_t addr;
    if (!ParseNumber(word, addr) || addr < 0 || addr > kLastAddr)
      throw CLI::ValidationError(option, "\"" + word + "\" is not an address from 0 to 99");
    // Compared as numbers, so "7,0x7" counts as a repeat.
    if (std::find(addrs.begin(), addrs.end(), addr) != addrs.end())
      throw CLI::ValidationError(option, "address " + word + " given twice");
    addrs.push_back(addr);
    if (comma == std::string::npos) return addrs;
    from = comma + 1;
  }
}

// Every --device names a channel of a --line, and no device serves two lines.
void CheckDevices(const Settings& settings) {
  std::vector<std::pair<std::string, int32_t>> used;  // path, its line
  for (const auto& [channel, path] : settings.devices) {
    int32_t owner = 0;
    for (const int32_t line : settings.Lines())
      if (channel == line || channel == line + 1) owner = line;
    if (owner == 0)
      throw CLI::ValidationError("--device", "channel " + std::to_string(channel) +
                                                 " is no channel of a --line (line N transmits "
                                                 "on channel N and receives on N+1)");
    for (const auto& [other, line] : used) {
      // With an error code, a path that does not exist makes the comparison false instead of
      // throwing; such paths are then matched by their text alone.
      std::error_code ec;
      // The two channels of one line may share a device; just a second line is refused. The file
      // system catches two names for the same device.
      if (line != owner && (other == path || std::filesystem::equivalent(other, path, ec)))
        throw CLI::ValidationError("--device", path + (other == path ? "" : " (" + other + ")") +
                                                   " is given for line " + std::to_string(line) +
                                                   " and line " + std::to_string(owner) +
                                                   ": one device serves one line");
    }
    used.emplace_back(path, owner);
  }
}

// --line N or N=A,B and --addr A,B into settings; raises when two lines
// share a channel or a value comes twice.
void Targets(const std::vector<std::string>& lineTexts, const std::vector<std::string>& addrTexts,
             Settings& settings) {
  // Repeated or in a list, the same: one list.
  std::string addrs;
  // Joined before parsing so that a repeat is found across occurrences too: "--addr 3 --addr 7"
  // becomes "3,7".
  for (std::size_t i = 0; i < addrTexts.size(); ++i) addrs += (i ? "," : "") + addrTexts[i];
  if (!addrTexts.empty()) settings.addrs = AddressList(addrs, "--addr");
  for (const auto& text : lineTexts) {
    // With no sign the position is npos, and the substr below then takes the whole text as the
    // line.
    const auto eq = text.find('=');
    int32_t line;
    if (!ParseNumber(text.substr(0, eq), line) || line < 1 || line > kLastLine)
      throw CLI::ValidationError(
          "--line",
          "\"" + text.substr(0, eq) + "\" is not a line from 1 to " + std::to_string(kLastLine));
    if (std::find(settings.lines.begin(), settings.lines.end(), line) != settings.lines.end())
      throw CLI::ValidationError("--line", "line " + std::to_string(line) + " given twice");
    settings.lines.push_back(line);
    if (eq != std::string::npos)
      settings.lineAddrs[line] = AddressList(text.substr(eq + 1), "--line");
  }
  // A sorted copy, because the order given matters: the first line named becomes settings.line.
  // Sorting puts lines that share a channel side by side, so 3 and 2 are caught as well as 2 and
  // 3.
  std::vector<int32_t> sorted = settings.lines;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i] == sorted[i - 1] + 1)
      throw CLI::ValidationError(
          "--line", "lines " + std::to_string(sorted[i - 1]) + " and " + std::to_string(sorted[i]) +
                        " share channel " + std::to_string(sorted[i]) +
                        " (line N transmits on channel N and receives on N+1): take every "
                        "other line, such as 1 and 3");
  // The line must be settled first, as the address is looked up for it.
  if (!settings.lines.empty()) settings.line = settings.lines.front();
  settings.addr = settings.Addrs(settings.line).front();
}

}  // namespace

// The parser keeps references to both structures and writes to them while parsing, so they must
// outlive the app's parse.
void AddGlobalOptions(CLI::App& app, Settings& settings, GivenOptions& given) {
  app.add_flag("--version", given.version,
               kLoadsModules ? "print the version and exit; with --module also the module's path "
                               "and file version"
                             : "print the version and exit");
  // One value per occurrence: a command after --device X is not a second device.
  app.add_option("--device", given.devices,
                 "CHANNEL=PATH: the serial device of a channel (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--line", given.lines,
                 "N or N=A,B,...: line N (transmit channel N, receive N+1), with its own "
                 "addresses; repeatable for scan and watch (default 1)")
      ->allow_extra_args(false);
  app.add_option("--addr", given.addrs,
                 "A or A,B,...: the dispenser address; several (or repeated) for watch "
                 "(default 1)")
      ->allow_extra_args(false);
  app.add_flag("--split", settings.split, "split nozzles (factory flags 0x80)");
  app.add_flag("--trace", settings.trace, "every frame sent and received, on stderr");
  app.add_option("--trace-file", settings.traceFile,
                 "PATH: append every frame, timed and with its device, to PATH");
  app.add_flag("--json", settings.json, "one JSON object per result on stdout");
  app.add_option("--price", given.prices,
                 "NOZZLE=PRICE stored before the command runs (repeatable)")
      ->allow_extra_args(false);
  // In the user's units: CLI::Range would say "0.100000 to 1000.000000".
  app.add_option("--flow", given.flow, "built-in simulator: litres per minute")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            char* end = nullptr;
            const double flow = std::strtod(text.c_str(), &end);
            // Both limits are allowed. The end test refuses trailing text such as "35x", and a NaN
            // fails the comparisons. An empty result means the value is accepted.
            if (!text.empty() && *end == '\0' && flow >= kMinFlow && flow <= kMaxFlow) return {};
            return "flow " + text + " is outside " + Fixed2(kMinFlow) + " to " + Fixed2(kMaxFlow) +
                   " litres per minute";
          },
          "LPM"));
  app.add_option("--timeout", settings.timeout,
                 "MS: over --device, wait MS for a reply beyond its time on the wire "
                 "(default " +
                     std::to_string(ports::kReplyTimeout) + "; scan " +
                     std::to_string(kScanTimeout) + ")")
      ->check(CLI::Range(1, kMaxTimeout));
  // Only the Windows program offers it; the other refuses it by name.
  app.add_option("--module", settings.module,
                 "PATH: drive the driver of this Dravink.dll instead of the built-in one")
      ->group(kLoadsModules ? "Options" : "");
}

// Call it after parsing. The order inside matters: devices and prices are read first, then the
// lines and addresses, and last the rules that combine them.
void ApplyOptions(const GivenOptions& given, const Command& command, Settings& settings) {
  for (const auto& d : given.devices) {
    auto [channel, path] = KeyValue<std::string>(d, "--device");
    if (channel < 1 || channel > kLastChannel)
      throw CLI::ValidationError("--device", "channel " + std::to_string(channel) +
                                                 " is outside 1 to " +
                                                 std::to_string(kLastChannel));
    // A repeat is refused rather than letting the later path silently replace the earlier.
    if (const auto it = settings.devices.find(channel); it != settings.devices.end())
      throw CLI::ValidationError("--device", "channel " + std::to_string(channel) +
                                                 " given twice (" + it->second + " and " + path +
                                                 ")");
    settings.devices[channel] = path;
  }
  for (const auto& p : given.prices) {
    auto [nozzle, price] = KeyValue<std::string>(p, "--price");
    if (nozzle < 1 || nozzle > kPriceSlots)
      throw CLI::ValidationError("--price", "nozzle " + std::to_string(nozzle) +
                                                " is outside 1 to " + std::to_string(kPriceSlots));
    // Checked as text first, so the conversion below need not look for errors.
    if (const std::string why = NotAnAmount(price, AmountKind::kPrice); !why.empty())
      throw CLI::ValidationError("--price", why);
    settings.prices.emplace_back(nozzle, std::strtod(price.c_str(), nullptr));
  }
  // Must come before the checks below, which read the lines and addresses it stores.
  Targets(given.lines, given.addrs, settings);
  // The nozzle rule depends on the address, so prices are tested here just when a single dispenser
  // is meant.
  if (settings.Dispensers() == 1)
    for (const auto& [nozzle, price] : settings.prices)
      if (const std::string why = NozzleRule(settings.addr, nozzle); !why.empty())
        throw CLI::ValidationError("--price", why);
  if (const std::string why = OneDispenserOnly(command, settings); !why.empty())
    throw CLI::ValidationError(why);
  // Once one device is given, each line needs one on its transmit channel. The receive channel is
  // not asked for here, and with no devices at all the check does not apply.
  for (const int32_t line : settings.Lines())
    if (!settings.devices.empty() && !settings.devices.count(line))
      throw CLI::ValidationError("--device", "no device for channel " + std::to_string(line) +
                                                 " (--line " + std::to_string(line) + ")");
  if (command.devices == Devices::kOnLines) CheckDevices(settings);
  // Kept in hundredths of a litre per minute: 35.5 becomes 3550. The cast drops further decimals,
  // so 12.345 becomes 1234.
  settings.flow = static_cast<int32_t>(given.flow * 100);
}

}  // namespace dravink::cli
