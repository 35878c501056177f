/*
 * Turns command-line words or shell lines into actions on a fuel dispenser, and each action's
 * outcome into a printed record and an exit status. RunMain parses the options into Settings and
 * has AddSessionCommands register the commands, whose callbacks store an Action and run nothing;
 * RunReported runs it later on a Session. RunShell passes its lines through RunLine to the same
 * commands on one session, so stored prices and the selected nozzle carry over between lines. The
 * commands share the session's link status, which has to be read after the call it judges. Preset,
 * Start and Stop count as done only when Afterwards polls the state and finds the change.
 */
#include "cli/commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>

#include <iostream>

#include "cli/channel_book.h"
#include "cli/errors.h"
#include "cli/forecourt.h"
#include "cli/monitor_command.h"
#include "cli/ports.h"
#include "cli/report.h"
#include "cli/system.h"
#include "cli/version.h"
#include "commands/dispense.h"
#include "commands/request.h"
#include "commands/state.h"
#include "platform/cp1251.h"
#include "sim/dispenser.h"

namespace dravink::cli {

namespace {

constexpr double kMaxAmount = 9999.99;  // six digits of hundredths
constexpr double kMaxPrice = 99.99;     // four digits
constexpr uint8_t kDoseTaken = 0xC8;    // status "3": dose accepted, waiting for start

}  // namespace

// Returns an empty string when the driver would keep the nozzle, otherwise the reason for refusing
// it. At address 3, nozzle 2 comes back as slot 3, so the text says that only nozzles 3 to 6 can
// be named; nozzle 5 stays 5 and passes. Both the commands and RunMain's check of --price rely on
// the empty string meaning consent.
std::string NozzleRule(int32_t addr, int32_t nozzle) {
  const int32_t slot = commands::SelectedNozzle(addr, nozzle);
  if (slot == nozzle) return {};
  const std::string a = std::to_string(addr);
  return "nozzle " + std::to_string(nozzle) + " at address " + a + " would be nozzle " + a +
         ": the driver takes the larger of address and nozzle, so at address " + a +
         (IsPriceSlot(slot) ? " only nozzles " + a + " to 6 can be named"
                            : " no nozzle 1 to 6 can be named") +
         "; nothing was sent";
}

namespace {

// A request for nozzle on the session's dispenser: the usage failure when
// the driver would put it on another nozzle.
std::optional<int> OtherNozzle(Session& s, Record& r, int32_t nozzle) {
  // A returned status has already been printed by Failed, so a caller returns it as it is. Callers
  // ask this before they touch the driver, which is what makes "nothing was sent" true.
  const std::string why = NozzleRule(s.Config().addr, nozzle);
  if (why.empty()) return std::nullopt;
  return Failed(s, r, why, kExitUsage);
}

// Without withLink the record carries no link status and the result is success: Price and Select
// exchange nothing with the dispenser, so the link would tell of some earlier request.
int Report(Session& s, Record& record, bool withLink = true) {
  // Read once, so the status printed and the exit status derived from it agree.
  const uint8_t link = s.Link();
  if (withLink) record.Link(link);
  Print(record, s.Config().json, s.Out());
  return withLink ? ExitFor(link) : kExitOk;
}

// The returned state means something only if s.Link() is 1 afterwards, so callers check the link
// before using it.
TrkState Poll(Session& s) {
  TrkState state{};
  s.Ops().GetState(s.Driver(), state, s.Config().line, s.Config().addr, 0);
  return state;
}

int State(Session& s) {
  const TrkState state = Poll(s);
  Record r{"state"};
  AddState(r, state, s.Link());
  return Report(s, r);
}

// What a single command stores in the driver ends with the process.
void SayProcessOnly(Session& s, const std::string& what, const std::string& instead) {
  // Goes to the error stream, so that under --json standard output still holds nothing but the
  // result object.
  s.Err() << "note: " << what
          << " is kept by this process only and ends with it; nothing was sent to the "
             "dispenser. "
          << instead << "\n";
}

// Stores the price in the session and sends nothing. The record shows the price read back from the
// session rather than the argument, so it tells what a later preset will use.
int Price(Session& s, int32_t nozzle, double price, bool oneShot) {
  Record r{"price"};
  if (const auto refused = OtherNozzle(s, r, nozzle)) return *refused;
  s.SetPrice(nozzle, price);
  const int32_t slot = nozzle;
  r.Add("nozzle", int64_t{slot}).Add("price", Amount{s.PriceOf(slot)});
  if (oneShot) {
    // The longest text here is of the form "--price 6=99.99", 15 characters, because the parser
    // has limited the nozzle to 1 to 6 and the price to 99.99.
    char option[48];
    std::snprintf(option, sizeof option, "--price %d=%.2f", slot, price);
    SayProcessOnly(s, "the price",
                   std::string("Give ") + option + " with the command that uses it, or use shell.");
  }
  return Report(s, r, false);
}

int Select(Session& s, int32_t nozzle, bool oneShot) {
  const auto& c = s.Config();
  Record r{"select"};
  if (const auto refused = OtherNozzle(s, r, nozzle)) return *refused;
  s.Ops().SelectNozzle(s.Driver(), c.line, c.addr, nozzle);
  // The session keeps its own copy of the selection beside the driver's; Start falls back on it
  // when no nozzle is named, so the two must be changed together.
  s.Selected(nozzle);
  r.Add("nozzle", int64_t{s.Selected()});
  if (oneShot)
    SayProcessOnly(s, "the selection", "Give start --nozzle N, or select and start in shell.");
  return Report(s, r, false);
}

std::string LinkText(uint8_t link) {
  return "link status " + std::to_string(link) + ", " + LinkMeaning(link);
}

// A code inside a sentence: "0xC0 (free)".
std::string InWords(uint8_t code) {
  // The first four characters are the hexadecimal code itself, \"0x\" and two digits; the meaning
  // is then added in brackets.
  const std::string text = StateText(code);
  return text.substr(0, 4) + " (" + StateWords(code) + ")";
}

// Fuelling (0xD0 to 0xD5), or started and waiting for its nozzle (0xE8 to 0xED).
bool Started(uint8_t code) {
  // The mask drops the low three bits: 0xD3 becomes 0xD0 and 0xEA becomes 0xE8, both started,
  // while 0xE1, a lifted nozzle, becomes 0xE0 and is not. Each comparison therefore covers a block
  // of eight codes.
  return (code & 0xF8) == 0xD0 || (code & 0xF8) == 0xE8;
}

// What a request that went out should have made of the state.
struct Outcome {
  // A plain function pointer, so a lambda given here cannot capture anything; what varies between
  // calls belongs in the strings.
  bool (*done)(uint8_t code);
  const char* didNot;    // "the dispenser did not start"
  const char* whether;   // "the dispenser started"
  std::string expected;  // after the state it shows instead
};

// A request that went out is told done only when the state polled after it
// shows it: the state goes into r, and a failure says why.
int Afterwards(Session& s, Record& r, const Outcome& outcome) {
  // The poll has to come before the link is read, since the link status is what tells whether this
  // code can be believed.
  const uint8_t after = PolledCode(s);
  const uint8_t link = s.Link();
  // With a bad link the code is left empty instead of showing a value that no dispenser sent. The
  // three endings differ in exit status: no good reply gives kExitLink, a state that contradicts
  // the request gives kExitFailed, and a confirmed one gives kExitOk. After a preset, 0xC8
  // confirms and 0xC0 contradicts.
  r.Add("code", link == 1 ? Code{after} : Code{}).Link(link);
  if (link != 1)
    return Failed(s, r,
                  "sent, but the state query after it got no good reply (" + LinkText(link) +
                      "), so whether " + outcome.whether + " is unknown",
                  kExitLink);
  if (!outcome.done(after))
    return Failed(s, r,
                  std::string("sent, but ") + outcome.didNot + ": its state after it is " +
                      InWords(after) + outcome.expected,
                  kExitFailed);
  Print(r, s.Config().json, s.Out());
  return kExitOk;
}

// Sent or not, the driver says nothing: the command tells it from the code
// the driver's own gate reads, polled just before and untouched until the
// call (only a poll writes it). Taken or not shows in the state after it.
int Preset(Session& s, int32_t nozzle, std::optional<double> volume, std::optional<double> money) {
  // The checks run from cheap to costly: nozzle and price need no exchange, then comes one poll,
  // and the dose goes out last. Each refusal before that point records "sent" as false, so a
  // reader of the record can tell a refused preset from one that was sent and not taken.
  const auto& c = s.Config();
  Record r{"preset"};
  if (const auto refused = OtherNozzle(s, r, nozzle)) return *refused;
  // OtherNozzle has passed, so the driver's slot and the nozzle are the same number from here on.
  const int32_t slot = nozzle;
  // Exactly one of volume and money holds a value; the callback in AddSessionCommands sees to
  // that, and the choice of label and amount here depends on it.
  r.Add("nozzle", int64_t{slot}).Add(volume ? "volume" : "money", Amount{volume ? volume : money});
  // A price set to 0 on purpose counts as priced if the session says so; what is refused here is a
  // nozzle for which Priced tells that none was given.
  if (IsPriceSlot(slot) && !s.Priced(slot)) {
    r.Add("sent", false);
    return Failed(s, r,
                  "nozzle " + std::to_string(slot) +
                      " has no price, so the dose would be sold at 0.00; give one with --price " +
                      std::to_string(slot) + "=PRICE (or price " + std::to_string(slot) +
                      " PRICE in shell); nothing was sent",
                  kExitUsage);
  }
  if (IsPriceSlot(slot)) r.Add("price", Amount{s.PriceOf(slot)});

  // Nothing may poll between this line and the sending call: the driver decides by the code stored
  // here, and another poll could change it so that the check below no longer foretells what the
  // driver does.
  const uint8_t before = PolledCode(s);
  if (s.Link() != 1) {
    r.Add("sent", false).Add("code", Code{}).Link(s.Link());
    return Failed(s, r,
                  "the state query before the preset got no good reply (" + LinkText(s.Link()) +
                      "); nothing was sent",
                  kExitLink);
  }
  // A state that takes no preset is caught here because the driver would drop the request
  // silently. For example, a dispenser in 0xD1 is fuelling, so the command ends with kExitFailed
  // and sends nothing.
  if (!commands::AcceptsPreset(before)) {
    r.Add("sent", false).Add("code", Code{before}).Link(s.Link());
    return Failed(s, r,
                  "not sent: the dispenser is in state " + InWords(before) +
                      ", and the driver sends a preset only when it is free (0xC0) or has "
                      "nozzle 1 to 5 lifted (0xE1 to 0xE5)",
                  kExitFailed);
  }
  // The else branch dereferences money without a test, which holds because money is set whenever
  // volume is not.
  if (volume) {
    s.Ops().SetDoseVolume(s.Driver(), c.line, c.addr, nozzle, 0, *volume);
  } else {
    s.Ops().SetDoseMoney(s.Driver(), c.line, c.addr, nozzle, 0, *money);
  }
  s.Selected(nozzle);  // as the driver does when it sends the dose
  r.Add("sent", true);
  // Sending proves nothing about acceptance, so success is exactly the code 0xC8 in the poll that
  // follows; a dispenser still at 0xC0 is reported as not having taken the dose.
  return Afterwards(
      s, r,
      {[](uint8_t code) { return code == kDoseTaken; }, "the dispenser did not take the dose",
       "the dispenser took the dose", ", not " + InWords(kDoseTaken)});
}

// Starts the named nozzle, or the selected one if none is named. Only a named nozzle is checked
// against the address rule; for an unnamed one the driver's choice is accepted and a note tells of
// it when it differs.
int Start(Session& s, std::optional<int32_t> nozzle) {
  const auto& c = s.Config();
  Record r{"start"};
  if (nozzle)
    if (const auto refused = OtherNozzle(s, r, *nozzle)) return *refused;
  // Without a nozzle the one already selected stays selected.
  const int32_t n = nozzle.value_or(s.Selected());
  // The driver is called with the nozzle as asked for; the session then records it, and may hold
  // another number afterwards, which is why the code below reads s.Selected() back instead of
  // using n. At address 3 with nothing selected, n is 0 and the note tells that nozzle 3 was
  // taken.
  s.Ops().Start(s.Driver(), c.line, c.addr, n, false);
  s.Selected(n);
  if (!nozzle && s.Selected() != n)
    s.Err() << "note: start named no nozzle, and the driver took nozzle " << s.Selected()
            << ": the larger of address " << c.addr << " and the nozzle selected before ("
            << (n ? std::to_string(n) : std::string("none")) << ")\n";
  r.Add("nozzle", int64_t{s.Selected()});
  // A start that got no good reply is reported at once with its own link status. Going on to
  // Afterwards would poll again and replace that status with the poll's.
  if (s.Link() != 1) return Report(s, r);
  return Afterwards(s, r,
                    {Started, "the dispenser did not start", "the dispenser started",
                     ", neither fuelling nor waiting for a nozzle: a start needs a dose the "
                     "dispenser took (preset)"});
}

// Stop succeeds when the state shows neither fuelling, nor waiting for a nozzle, nor a dose held.
// 0xC0 meets this, while 0xC8 does not, because a dose still held could yet be started.
int Stop(Session& s) {
  s.Ops().Stop(s.Driver(), s.Config().line, s.Config().addr, true);
  Record r{"stop"};
  // As in Start, a failed exchange is reported with its own link status before any further poll
  // can overwrite it.
  if (s.Link() != 1) return Report(s, r);
  return Afterwards(s, r,
                    {[](uint8_t code) { return !Started(code) && code != kDoseTaken; },
                     "the dispenser did not stop", "the dispenser stopped",
                     ", which still fuels or holds a dose"});
}

// The running figures as the dispenser sent them: the state first, so that
// the driver's cap on the money takes the price of the nozzle that fuels.
int Counters(Session& s, bool result) {
  // Both current and result come through here and differ in the driver call and the record's name.
  const auto& c = s.Config();
  Record r{result ? "result" : "current"};
  const TrkState state = Poll(s);
  double volume = 0, money = 0;
  // After a failed poll the read is skipped, so the link status taken below is still the poll's
  // failure and both figures come out empty rather than as 0.
  if (s.Link() == 1) {
    // SelectFuelling changes the driver's selection, so when it reports having done so the
    // session's copy has to follow, or a later start without a nozzle would use the old one.
    if (SelectFuelling(s, c.line, c.addr, state)) s.Selected(state.StateNozzle);
    if (result)
      s.Ops().ReadResult(s.Driver(), c.line, c.addr, volume, money);
    else
      volume = s.Ops().ReadCurrent(s.Driver(), c.line, c.addr, money);
  }
  const uint8_t link = s.Link();
  r.Add("volume", Reading(link, volume)).Add("money", Reading(link, money));
  return Report(s, r);
}

// Reads the totalizer of the given nozzle. With a bad link the total is left empty, so that an
// unread totalizer is not mistaken for one standing at 0.
int Total(Session& s, int32_t nozzle) {
  Record r{"total"};
  if (const auto refused = OtherNozzle(s, r, nozzle)) return *refused;
  double total = 0;
  uint64_t other = 0;
  s.Ops().ReadTotal(s.Driver(), s.Config().line, s.Config().addr, nozzle, total, other, 0, 0);
  r.Add("nozzle", int64_t{nozzle}).Add("total", Reading(s.Link(), total));
  return Report(s, r);
}

int Nozzle(Session& s, int32_t nozzle, bool lift) {
  // Null when the session drives real devices; lifting and hanging are then usage errors, as there
  // is no simulated nozzle to move.
  sim::Dispenser* dispenser = s.Simulated();
  Record r{lift ? "lift" : "hang"};
  if (!dispenser) return Failed(s, r, "only on the built-in simulator", kExitUsage);
  // The narrowing cast loses nothing, because the parser has limited the nozzle to 1 to 6. A move
  // the simulator refuses still prints its record, with "done" false, and ends with kExitFailed.
  const bool done = lift ? dispenser->Lift(static_cast<uint8_t>(nozzle))
                         : dispenser->Hang(static_cast<uint8_t>(nozzle));
  r.Add("nozzle", int64_t{nozzle}).Add("done", done);
  Print(r, s.Config().json, s.Out());
  return done ? kExitOk : kExitFailed;
}

// "N=VALUE" into its two halves.
template <class T>
std::pair<int32_t, T> KeyValue(const std::string& text, const char* option) {
  // Splits at the first equals sign, so a value may contain more of them: "2=/dev/a=b" gives 2 and
  // "/dev/a=b". "=5" and "5=" are refused because one half is empty. Ranges are left to the
  // caller, since this serves channels and nozzles alike.
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw CLI::ValidationError(option, "expected NUMBER=VALUE, got \"" + text + "\"");
  int32_t key;
  T value;
  if (!CLI::detail::lexical_cast(text.substr(0, eq), key))
    throw CLI::ValidationError(option, "\"" + text.substr(0, eq) + "\" is not a number");
  if (!CLI::detail::lexical_cast(text.substr(eq + 1), value))
    throw CLI::ValidationError(option, "\"" + text.substr(eq + 1) + "\" is not a valid value");
  return {key, value};
}

// A list of addresses, "3,7": each 0 to 99, none twice.
std::vector<int32_t> AddressList(const std::string& text, const std::string& option) {
  // For "3,7" the first pass takes "3" and moves to position 2, the second finds no further comma,
  // takes "7" and returns. The order given is kept, and it matters: Targets takes the first
  // address as the default one.
  std::vector<int32_t> addrs;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    const std::string word = text.substr(from, comma == std::string::npos ? comma : comma - from);
    int32_t addr;
    // A doubled or trailing comma, as in "3,", yields an empty word, which is not a number and is
    // refused here.
    if (!CLI::detail::lexical_cast(word, addr) || addr < 0 || addr > kLastAddr)
      throw CLI::ValidationError(option, "\"" + word + "\" is not an address from 0 to 99");
    if (std::find(addrs.begin(), addrs.end(), addr) != addrs.end())
      throw CLI::ValidationError(option, "address " + word + " given twice");
    addrs.push_back(addr);
    if (comma == std::string::npos) return addrs;
    from = comma + 1;
  }
}

// Why a price's text has more than hundredths, which the driver would cut;
// empty when it has none.
std::string MoreThanCents(const std::string& text) {
  // Works on the text because a parsed double no longer shows how many digits were typed. "45.50"
  // has two characters after the dot and passes; "45.505" has three and is refused, and so is
  // "45.500", since digits are counted and not weighed. The empty result also fits CLI::Validator,
  // which takes it as valid.
  const auto dot = text.find('.');
  if (dot == std::string::npos || text.size() - dot - 1 <= 2) return {};
  return "price " + text + " has more than two decimals; the driver would cut it to hundredths";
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
      std::error_code ec;
      // The same device on both channels of one line is allowed. Comparing with equivalent() also
      // catches two names for one device, such as a link and its target; the error_code form does
      // not throw, so paths that cannot be examined count as different.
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
  // Joining before parsing lets AddressList find repeats across options: --addr 3 --addr 5,3
  // becomes "3,5,3" and is refused.
  for (std::size_t i = 0; i < addrTexts.size(); ++i) addrs += (i ? "," : "") + addrTexts[i];
  if (!addrTexts.empty()) settings.addrs = AddressList(addrs, "--addr");
  for (const auto& text : lineTexts) {
    const auto eq = text.find('=');
    int32_t line;
    // Without an equals sign eq is npos, and substr then takes the whole text. The limit is 32
    // because a line also receives on the next channel, which makes 33 the highest.
    if (!CLI::detail::lexical_cast(text.substr(0, eq), line) || line < 1 || line > 32)
      throw CLI::ValidationError("--line",
                                 "\"" + text.substr(0, eq) + "\" is not a line from 1 to 32");
    if (std::find(settings.lines.begin(), settings.lines.end(), line) != settings.lines.end())
      throw CLI::ValidationError("--line", "line " + std::to_string(line) + " given twice");
    settings.lines.push_back(line);
    if (eq != std::string::npos)
      settings.lineAddrs[line] = AddressList(text.substr(eq + 1), "--line");
  }
  // Sorts a copy, because settings.lines must keep the order given: its first entry becomes the
  // default line below.
  std::vector<int32_t> sorted = settings.lines;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i] == sorted[i - 1] + 1)
      throw CLI::ValidationError(
          "--line", "lines " + std::to_string(sorted[i - 1]) + " and " + std::to_string(sorted[i]) +
                        " share channel " + std::to_string(sorted[i]) +
                        " (line N transmits on channel N and receives on N+1): take every "
                        "other line, such as 1 and 3");
  if (!settings.lines.empty()) settings.line = settings.lines.front();
  // Must follow the choice of the line, as a line may have addresses of its own.
  settings.addr = settings.Addrs(settings.line).front();
}

}  // namespace

// An empty string lets the command go ahead. The shell passes even with several dispensers,
// because RunLine asks again for the command on each of its lines.
std::string OneDispenserOnly(const std::string& command, const Settings& settings) {
  if (command == "shell" || command == "watch" || command == "ports") return {};
  if (command == "scan") {
    if (settings.addrs.size() > 1 || !settings.lineAddrs.empty())
      return "scan polls addresses --from A to --to B on each --line: give it no addresses";
    return {};
  }
  if (settings.Dispensers() == 1) return {};
  return command + " drives one dispenser: give one --line and one --addr (several are for " +
         "watch)";
}

// Link status 1 is the one good value; the others all count as a failed link.
int ExitFor(uint8_t link) {
  return link == 1 ? kExitOk : kExitLink;
}

// An empty amount keeps a failed read apart from a true reading of 0.
Amount Reading(uint8_t link, double value) {
  return link == 1 ? Amount{value} : Amount{};
}

Record& AddState(Record& r, const TrkState& state, uint8_t link) {
  const bool good = link == 1;
  return r.Add("code", good ? Code{static_cast<uint8_t>(state.StateCode)} : Code{})
      .Add("nozzle", good ? Count{state.StateNozzle} : Count{}, false);  // the words say it
}

bool SelectFuelling(Session& s, int32_t line, int32_t addr, const TrkState& state) {
  // Codes 0xD1 to 0xD5 alone lead to a selection; 0xD0 and a split setup leave the driver as it
  // was. The caller must know that the link was good, and on true has to bring the session's own
  // selection up to date.
  const uint16_t code = state.StateCode;
  if (s.Config().split || code < 0xD1 || code > 0xD5) return false;
  s.Ops().SelectNozzle(s.Driver(), line, addr, state.StateNozzle);
  return true;
}

// Without split nozzles GetState polls every time and tells the code as
// polled. In split mode it may answer from the stored code and tells each
// address its own view: a direct poll, whose result is the gate's code.
uint8_t PolledCode(Session& s) {
  const auto& c = s.Config();
  if (c.split) return static_cast<uint8_t>(s.Ops().PollStatus(s.Driver(), c.line, c.addr));
  return static_cast<uint8_t>(Poll(s).StateCode);
}

// Registers commands that both the command line and the shell use; oneShot tells them apart, so
// that notes on values lost at exit appear outside the shell only. The callbacks write to action
// through a reference, so it must outlive the parse.
void AddSessionCommands(CLI::App& app, Action& action, bool oneShot) {
  auto nozzleRange = CLI::Range(1, 6);

  app.add_subcommand("state", "poll the dispenser's state")->callback([&] { action = State; });

  auto* price =
      app.add_subcommand("price", "store a nozzle's unit price in the driver (sends nothing)");
  // The options write into this pair during the parse, after this function has returned, so it
  // cannot be a local variable. The callback's copy of the pointer keeps it alive; the same holds
  // for the other shared arguments below.
  auto priceArgs = std::make_shared<std::pair<int32_t, double>>();
  price->add_option("NOZZLE", priceArgs->first)->required()->check(nozzleRange);
  price->add_option("PRICE", priceArgs->second)
      ->required()
      ->check(CLI::Validator(MoreThanCents, "hundredths"))
      ->check(CLI::Range(0.0, kMaxPrice));
  // The named captures are by value on purpose: under the plain & they would refer to locals that
  // are gone when the callback runs.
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
                     ->check(CLI::Range(0.0, kMaxAmount));
  auto* money = preset->add_option("--money", presetArgs->money, "amount of money")
                    ->check(CLI::Range(0.0, kMaxAmount));
  volume->excludes(money);
  // Gives the flag somewhere to write; whether it was given is told by zero->count(), and the
  // callback holds the pointer so that the storage lasts through the parse.
  auto zeroAllowed = std::make_shared<bool>(false);
  auto* zero = preset->add_flag("--zero", *zeroAllowed, "send a dose of 0 all the same");
  preset->callback([&, presetArgs, volume, money, zero, zeroAllowed] {
    // Checked in the callback because excludes() forbids giving both amounts but does not demand
    // one.
    if (volume->count() + money->count() == 0)
      throw CLI::RequiredError("preset needs --volume LITRES or --money AMOUNT");
    const bool byVolume = volume->count() > 0;
    // Anything below half a hundredth counts as 0.00: 0.004 needs --zero, 0.005 does not.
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
    // The count tells an absent --nozzle from a given one; the stored number alone could not,
    // since it is 0 when absent. Start treats the missing value as "keep the selection".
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
  // The second number stays 0 when --count is absent, which stands for no limit; it cannot be
  // typed, as the option's range starts at 1.
  auto watchArgs = std::make_shared<std::pair<int32_t, int32_t>>(500, 0);
  watch
      ->add_option("--interval", watchArgs->first,
                   "milliseconds after each round of a line's addresses (500)")
      ->check(CLI::Range(0, 3600000));
  watch
      ->add_option("--count", watchArgs->second,
                   "rounds: polls of each dispenser (default: until stopped)")
      ->check(CLI::Range(1, 1000000000));
  watch->callback([&, watchArgs] {
    action = [watchArgs](Session& s) { return RunWatch(s, watchArgs->first, watchArgs->second); };
  });

  auto* scan =
      app.add_subcommand("scan", "poll addresses on every --line at once; list those that answer");
  auto scanArgs = std::make_shared<std::pair<int32_t, int32_t>>(0, kLastAddr);
  scan->add_option("--from", scanArgs->first, "first address (0)")->check(CLI::Range(0, kLastAddr));
  scan->add_option("--to", scanArgs->second, "last address (99)")->check(CLI::Range(0, kLastAddr));
  scan->callback([&, scanArgs] {
    // Compared here because both options are known only once the parse is through. Equal bounds
    // are fine and scan a single address.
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

  // One loop makes both commands; lift is captured by value below, since the loop variable is gone
  // by the time a callback runs.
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

// Prints a failure and hands back the status unchanged, so callers can return the call itself.
// Under --json the reason joins the fields gathered so far in one object on standard output;
// otherwise those fields are printed if there are some. The reason goes to the error stream either
// way. The record is a copy, so the caller's stays as it was.
int Failed(Session& session, Record record, const std::string& why, int status,
           const std::string& lead) {
  if (session.Config().json) {
    record.Add("error", why).Add("status", int64_t{status});
    Print(record, true, session.Out());
  } else if (!record.fields.empty()) {
    Print(record, false, session.Out());
  }
  session.Err() << (lead.empty() ? record.command : lead) << ": " << why << "\n";
  return status;
}

// Ranks by severity and not by the numbers of the statuses: a failed request outweighs a bad link,
// and the default branch outweighs both. On a tie the first argument is kept.
int Worst(int a, int b) {
  const auto rank = [](int status) {
    switch (status) {
      case kExitOk:
        return 0;
      case kExitLink:
        return 1;
      case kExitFailed:
        return 2;
      default:
        return 3;  // a usage error, or anything unknown
    }
  };
  return rank(b) > rank(a) ? b : a;
}

// Turns the two failures expected from a session into a printed error and kExitFailed; other
// exceptions pass through. What the action had gathered in its own record is lost then, so a fresh
// one with the command's name is reported.
int RunReported(Session& session, const std::string& command, const Action& action) {
  std::string why;
  try {
    return action(session);
  } catch (const ESerialIO& e) {
    // The session words a serial failure, as it knows the configured line; a HostError brings its
    // own text.
    why = session.Explain(e, session.Config().line);
  } catch (const HostError& e) {
    why = e.what();
  }
  return Failed(session, Record{command}, why, kExitFailed, "error");
}

namespace {

// One line of `shell`, parsed by the same commands as the command line.
int RunLine(Session& session, const std::string& line) {
  // A new parser for each line keeps options and arguments of one line from lingering into the
  // next.
  CLI::App app{"Commands, one a line; help lists them, quit or exit ends the shell."};
  // Neither a missing command nor unknown words are refused by the parser; they are left to the
  // test after the parse, which can quote the whole line.
  app.require_subcommand(0, 1);
  app.allow_extras();
  Action action;
  AddSessionCommands(app, action, false);
  try {
    // False says that the line does not begin with a program name, so its first word is the
    // command.
    app.parse(line, false);
    if (!app.remaining().empty() || !action)
      throw CLI::ExtrasError("unknown command: " + line, CLI::ExitCodes::ExtrasError);
    // Safe to take the first one, because an action exists only when a command's callback has run.
    const std::string command = app.get_subcommands().front()->get_name();
    if (const std::string why = OneDispenserOnly(command, session.Config()); !why.empty())
      return Failed(session, Record{command}, why, kExitUsage, "error");
    return RunReported(session, command, action);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a ParseError, so its handler has to stand before the general one, or
    // asking for help would be reported as a usage error.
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
  // Prompts appear only for a person at a terminal, and on the error stream, so piped input and
  // captured results stay free of them.
  const bool prompt = &in == &std::cin && StdinIsTerminal();
  int status = kExitOk;
  std::string line;
  while (true) {
    if (prompt) std::cerr << "dravink> " << std::flush;
    if (!std::getline(in, line)) break;
    // The carriage return is among the blanks so that scripts with Windows line ends work:
    // "quit\r" is still recognized.
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t\r");
    const std::string word = line.substr(first, last - first + 1);
    if (word == "quit" || word == "exit") break;
    // The parser knows help as an option and not as a command, so the bare word is translated.
    const int result = RunLine(session, word == "help" ? "--help" : line);
    // Flushed after each command so that a program reading the results through a pipe gets them
    // before it sends the next line.
    session.Out().flush();
    // The shell goes on; its status is the last failure. Ctrl-C is how a watch ends.
    if (result != kExitOk && result != kExitInterrupted) status = result;
  }
  // Closes the prompt line left open when input ends without a newline.
  if (prompt) std::cerr << "\n";
  return status;
}

// Works in stages: declare the options, parse and check them all, then run. Checks that need no
// device come before the session is built, so a usage error is reported before one exists.
int RunMain(int argc, char** argv) {
  CLI::App app{
      "dravink: drive fuel dispensers through the Dravink driver.\n"
      "Without --device the built-in simulator serves every line."};
  app.require_subcommand(0, 1);
  app.allow_extras();  // reported below, naming the word
  app.fallthrough();   // global options may follow the command
  bool version = false;
  app.add_flag("--version", version,
               kLoadsModules ? "print the version and exit; with --module also the module's path "
                               "and file version"
                             : "print the version and exit");
  Settings settings;
  std::vector<std::string> devices, prices;
  // One value per occurrence: a command after --device X is not a second device.
  app.add_option("--device", devices, "CHANNEL=PATH: the serial device of a channel (repeatable)")
      ->allow_extra_args(false);
  std::vector<std::string> lineTexts, addrTexts;
  app.add_option("--line", lineTexts,
                 "N or N=A,B,...: line N (transmit channel N, receive N+1), with its own "
                 "addresses; repeatable for scan and watch (default 1)")
      ->allow_extra_args(false);
  app.add_option("--addr", addrTexts,
                 "A or A,B,...: the dispenser address; several (or repeated) for watch "
                 "(default 1)")
      ->allow_extra_args(false);
  app.add_flag("--split", settings.split, "split nozzles (factory flags 0x80)");
  app.add_flag("--trace", settings.trace, "every frame sent and received, on stderr");
  app.add_option("--trace-file", settings.traceFile,
                 "PATH: append every frame, timed and with its device, to PATH");
  app.add_flag("--json", settings.json, "one JSON object per result on stdout");
  app.add_option("--price", prices, "NOZZLE=PRICE stored before the command runs (repeatable)")
      ->allow_extra_args(false);
  // Stays 0 when --flow is absent, a value its range would not accept if typed.
  double flow = 0;
  app.add_option("--flow", flow, "built-in simulator: litres per minute")
      ->check(CLI::Range(0.1, 1000.0));
  app.add_option("--timeout", settings.timeout,
                 "MS: over --device, wait MS for a reply beyond its time on the wire "
                 "(default " +
                     std::to_string(kReplyTimeout) + "; scan " + std::to_string(kScanTimeout) + ")")
      ->check(CLI::Range(1, 60000));
  // Only the Windows program offers it; the other refuses it by name.
  app.add_option("--module", settings.module,
                 "PATH: drive the driver of this Dravink.dll instead of the built-in one")
      ->group(kLoadsModules ? "Options" : "");

  Action action;
  AddSessionCommands(app, action, true);
  bool shell = false, demo = false, ports = false;
  app.add_subcommand("shell", "read commands one per line from standard input, on one driver")
      ->callback([&] { shell = true; });
  app.add_subcommand("demo", "a whole fuelling on the built-in simulator")->callback([&] {
    demo = true;
  });
  app.add_subcommand("ports", "list the serial devices present, each free or busy")->callback([&] {
    ports = true;
  });
  MonitorSettings monitor;
  AddMonitorCommand(app, monitor);

  // Before the session: the failure as an error record too under --json,
  // which the words tell before the options are parsed.
  std::vector<std::string> args;
  // Captures args by reference: it is declared before they are filled, and looks at them only when
  // a failure occurs. The name in the record is the command's if the parse got as far as one,
  // otherwise "dravink".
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
    settings.commandLine = "dravink";
    // Starts at 1 and puts "dravink" in place of the program's path, so the text does not depend
    // on where the program lies.
    for (std::size_t i = 1; i < args.size(); ++i) settings.commandLine += " " + args[i];
    // These pointers refer into the strings of args, so args must not change until the parse is
    // over.
    std::vector<const char*> words;
    for (const auto& a : args) words.push_back(a.c_str());
    app.parse(static_cast<int>(words.size()), words.data());
    if (!app.remaining().empty())
      throw CLI::ExtrasError("unknown command or argument: " + app.remaining().front(),
                             CLI::ExitCodes::ExtrasError);
    if (!settings.module.empty() && !kLoadsModules)
      throw CLI::ValidationError("--module",
                                 "loads a Dravink.dll, which only the Windows program can");
    // Stands before the demand for a command, so --version works alone, and after the check of
    // --module, whose path it uses.
    if (version) return PrintVersion(settings.module, std::cout, std::cerr);
    if (app.get_subcommands().empty()) {
      std::cerr << app.help() << "\n";
      throw CLI::RequiredError("a command (state, price, preset, ..., demo; see above)");
    }
    for (const auto& d : devices) {
      auto [channel, path] = KeyValue<std::string>(d, "--device");
      if (channel < 1 || channel > 33)
        throw CLI::ValidationError("--device",
                                   "channel " + std::to_string(channel) + " is outside 1 to 33");
      // Refused because the map would otherwise keep the later path and drop the earlier one
      // without a word.
      if (const auto it = settings.devices.find(channel); it != settings.devices.end())
        throw CLI::ValidationError("--device", "channel " + std::to_string(channel) +
                                                   " given twice (" + it->second + " and " + path +
                                                   ")");
      settings.devices[channel] = path;
    }
    for (const auto& p : prices) {
      auto [nozzle, price] = KeyValue<double>(p, "--price");
      if (nozzle < 1 || nozzle > 6)
        throw CLI::ValidationError("--price",
                                   "nozzle " + std::to_string(nozzle) + " is outside 1 to 6");
      // Written as a negated range so that a value that is not a number is refused too, as both of
      // its comparisons are false.
      if (!(price >= 0 && price <= 99.99))
        throw CLI::ValidationError("--price",
                                   "price " + p.substr(p.find('=') + 1) + " is outside 0 to 99.99");
      if (const std::string why = MoreThanCents(p.substr(p.find('=') + 1)); !why.empty())
        throw CLI::ValidationError("--price", why);
      settings.prices.emplace_back(nozzle, price);
    }
    Targets(lineTexts, addrTexts, settings);
    // The rule depends on the address, so it can be settled here only when there is a single
    // dispenser. It needs settings.addr, which Targets has just set.
    if (settings.Dispensers() == 1)
      for (const auto& [nozzle, price] : settings.prices)
        if (const std::string why = NozzleRule(settings.addr, nozzle); !why.empty())
          throw CLI::ValidationError("--price", why);
    const std::string command = app.get_subcommands().front()->get_name();
    if (const std::string why = OneDispenserOnly(command, settings); !why.empty())
      throw CLI::ValidationError(why);
    // Once a device is given, each line must have one for its transmit channel; the receive
    // channel may go without. With no devices at all the simulator serves the lines and nothing is
    // demanded.
    for (const int32_t line : settings.Lines())
      if (!settings.devices.empty() && !settings.devices.count(line))
        throw CLI::ValidationError("--device", "no device for channel " + std::to_string(line) +
                                                   " (--line " + std::to_string(line) + ")");
    if (command != "ports") CheckDevices(settings);  // ports lists every device it is given
    // Turns litres per minute into whole hundredths, cutting the rest: 35.5 becomes 3550. Without
    // --flow the result is 0.
    settings.flow = static_cast<int32_t>(flow * 100);
  } catch (const CLI::ParseError& e) {
    // Help also arrives as an exception, with exit code 0, and is printed by the parser itself
    // rather than reported as an error.
    if (e.get_exit_code() == 0) return app.exit(e);
    return early(e.what(), kExitUsage);
  }

  // Listing ports and monitoring return before a Session is made, so they need no driver session
  // of their own here.
  if (ports) return RunPorts(settings, std::cout);
  if (monitor.chosen) {
    try {
      return RunMonitor(monitor, settings.json, settings.trace, settings.traceFile, std::cout,
                        std::cerr);
    } catch (const HostError& e) {
      return early(e.what(), kExitFailed);
    }
  }
  // Held by pointer so that it can be built inside the try block and still be used after it.
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(settings, std::cout, std::cerr);
  } catch (const HostError& e) {
    return early(e.what(), kExitFailed);
  } catch (const ESerialIO& e) {
    // The serial error's message is in code page 1251 and is converted so that the output is
    // UTF-8.
    return early(cp1251::ToUtf8(e.Message()), kExitFailed);
  }
  if (session->OnSimulator()) {
    // Comes before any command runs, so that the tag is in place when the first result is printed.
    TagSimulated();
    if (!demo)  // the demo says so itself
      std::cerr << "note: no --device given: the built-in simulator answers, not a dispenser\n";
  }
  if (demo) return RunDemo(*session);
  if (shell) return RunShell(*session, std::cin);
  // The action is set here: the parse demanded a command, and those that store no action have
  // returned above.
  return RunReported(*session, app.get_subcommands().front()->get_name(), action);
}

}  // namespace dravink::cli
