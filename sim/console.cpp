#include "sim/console.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

#include "sim/protocol.h"

namespace dravink::sim {

namespace {

constexpr std::size_t kMaxWords = 6;

// The words are views into the line that was split, so they hold only as long as its text does.
struct Words {
  std::array<std::string_view, kMaxWords> word;
  std::size_t count = 0;
  bool tooMany = false;
};

Words Split(std::string_view line) {
  Words words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    // A # starts a comment only where a word would begin: "hang 1 2 # x" has three words, but in
    // "hang 1 2#" the last word is "2#", which is then refused as a number.
    if (at == line.size() || line[at] == '#') break;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    // Checked before storing, so a sixth word still fits and a seventh sets tooMany instead of
    // running past the array.
    if (words.count == kMaxWords) {
      words.tooMany = true;
      break;
    }
    words.word[words.count++] = line.substr(at, end - at);
    at = end;
  }
  return words;
}

std::optional<uint64_t> Unsigned(std::string_view text, uint64_t max) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars takes no sign or leading space for an unsigned type and reports overflow in ec; ptr
  // short of end means trailing characters, as in "12x".
  if (ec != std::errc() || ptr != end || text.empty() || value > max) return std::nullopt;
  return value;
}

std::optional<FaultKind> KindNamed(std::string_view name) {
  // Starts at 1, so the kind numbered 0 cannot be asked for by name.
  for (int k = 1; k < kFaultKinds; ++k) {
    const auto kind = static_cast<FaultKind>(k);
    if (name == FaultName(kind)) return kind;
  }
  return std::nullopt;
}

bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// "lift ADDR NOZZLE", "hang ADDR NOZZLE"
bool ParseNozzle(const Words& w, Command& c, std::string& error) {
  if (w.count != 3) return Fail(error, std::string(w.word[0]) + " takes ADDR NOZZLE");
  const auto address = Unsigned(w.word[1], 99);
  const auto nozzle = Unsigned(w.word[2], kNozzles);
  if (!address) return Fail(error, "address must be 0 to 99");
  // Unsigned checks only the upper bound, so nozzle 0 is refused here.
  if (!nozzle || *nozzle == 0) return Fail(error, "nozzle must be 1 to 6");
  c.address = static_cast<uint8_t>(*address);
  c.nozzle = static_cast<uint8_t>(*nozzle);
  return true;
}

// "fault KIND [LETTER]", "fault delay MS [LETTER]", "fault random SEED PERMILLE",
// "fault off"
bool ParseFault(const Words& w, Command& c, std::string& error) {
  if (w.count < 2)
    return Fail(error, "fault takes KIND [LETTER], delay MS [LETTER], random or off");
  const std::string_view kind = w.word[1];
  if (kind == "off" && w.count == 2) {
    c.verb = Command::Verb::kFaultsOff;
    return true;
  }
  if (kind == "random") {
    const auto seed = w.count == 4 ? Unsigned(w.word[2], UINT64_MAX) : std::nullopt;
    const auto perMille = w.count == 4 ? Unsigned(w.word[3], 1000) : std::nullopt;
    if (!seed || !perMille) return Fail(error, "fault random takes SEED PERMILLE (0 to 1000)");
    c.verb = Command::Verb::kRandomFaults;
    c.random.seed = *seed;
    c.random.perMille = static_cast<uint32_t>(*perMille);
    return true;
  }
  const auto parsed = KindNamed(kind);
  if (!parsed) return Fail(error, "unknown fault " + std::string(kind));
  c.verb = Command::Verb::kFault;
  c.fault.kind = *parsed;
  std::size_t next = 2;
  if (*parsed == FaultKind::kDelay) {
    const auto ms = w.count > 2 ? Unsigned(w.word[2], 600000) : std::nullopt;
    if (!ms) return Fail(error, "fault delay takes MS [LETTER]");
    c.fault.delay = Millis(*ms);
    next = 3;
  }
  if (w.count > next + 1) return Fail(error, "too many words");
  if (w.count == next + 1) {
    const std::string_view letter = w.word[next];
    if (letter.size() != 1 || PayloadLength(letter[0]) == 0) {
      std::string words = "letter must be one of";
      for (const link::LetterFacts& l : link::kLetters) words.append(" ").append(1, l.letter);
      return Fail(error, words);
    }
    c.letter = letter[0];
  }
  return true;
}

}  // namespace

const char kCommandHelp[] =
    "lift ADDR NOZZLE        lift a nozzle (1 to 6) of the dispenser at ADDR\n"
    "hang ADDR NOZZLE        hang it again\n"
    "flow ADDR LPM           set the flow in litres per minute (e.g. 30 or 12.5)\n"
    "fault KIND [LETTER]     every reply (to LETTER requests) meets the fault:\n"
    "                        noanswer, short, stx, check, letters\n"
    "fault delay MS [LETTER] replies come MS milliseconds late\n"
    "fault random SEED PERMILLE  faults of every kind at random, PERMILLE in 1000 replies\n"
    "fault off               no more faults\n"
    "status [ADDR]           what the dispensers (or the one at ADDR) are doing\n"
    "N COMMAND               COMMAND on line N of --line (without N: line 1)\n"
    "help                    this text\n"
    "quit                    stop the simulator\n";

bool ParseCommand(std::string_view line, Command& command, std::string& error) {
  // Clears what an earlier line left in command. After a failure it may be partly filled, since
  // the verb can be set before the arguments are checked, so use it only when the result is true.
  command = Command{};
  const Words w = Split(line);
  if (w.tooMany) return Fail(error, "too many words");
  // A blank line or a comment succeeds with the verb still kNone.
  if (w.count == 0) return true;
  const std::string_view verb = w.word[0];
  if (verb == "lift" || verb == "hang") {
    command.verb = verb == "lift" ? Command::Verb::kLift : Command::Verb::kHang;
    return ParseNozzle(w, command, error);
  }
  if (verb == "flow") {
    const auto address = w.count == 3 ? Unsigned(w.word[1], 99) : std::nullopt;
    const int32_t flow = w.count == 3 ? ParseHundredths(w.word[2]) : -1;
    if (!address || flow < 0) return Fail(error, "flow takes ADDR LPM");
    command.verb = Command::Verb::kFlow;
    command.address = static_cast<uint8_t>(*address);
    command.flow = flow;
    return true;
  }
  if (verb == "fault") return ParseFault(w, command, error);
  if (verb == "status") {
    command.verb = Command::Verb::kStatus;
    if (w.count == 1) {
      command.allAddresses = true;
      return true;
    }
    const auto address = w.count == 2 ? Unsigned(w.word[1], 99) : std::nullopt;
    if (!address) return Fail(error, "status takes [ADDR]");
    command.address = static_cast<uint8_t>(*address);
    return true;
  }
  if ((verb == "help" || verb == "quit") && w.count == 1) {
    command.verb = verb == "help" ? Command::Verb::kHelp : Command::Verb::kQuit;
    return true;
  }
  return Fail(error, "unknown command " + std::string(verb) + " (try help)");
}

std::string Hundredths(int64_t value) {
  char text[32];
  // Two digits with a leading zero keep the places right: 1205 gives "12.05", not "12.5".
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(value / 100),
                static_cast<long long>(value % 100));
  return text;
}

int32_t ParseHundredths(std::string_view text) {
  const std::size_t dot = text.find('.');
  // Without a dot, find gives npos and substr takes the whole text.
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  // Refuses a third decimal, and a dot with nothing after it, as in "12.".
  if (fraction.size() > 2 || (dot != std::string_view::npos && fraction.empty())) return -1;
  // The limit keeps the result within int32_t: 9999999 * 100 + 99 is 999999999. An empty whole
  // part fails too, so ".5" is refused.
  const auto units = Unsigned(whole, 9999999);
  const auto part = fraction.empty() ? std::optional<uint64_t>(0) : Unsigned(fraction, 99);
  if (!units || !part) return -1;
  // A single decimal counts tenths: "12.5" gives 1200 + 5 * 10 = 1250, while "12.05" gives 1200 +
  // 5 = 1205.
  return static_cast<int32_t>(*units * 100 + *part * (fraction.size() == 1 ? 10 : 1));
}

namespace {

std::string DoseText(const Dose& dose) {
  // Amount and price are both in hundredths; an amount of 2000 by volume reads "20.00 L".
  return Hundredths(dose.amount) + (dose.kind == DoseKind::kVolume ? " L" : " money") +
         " on nozzle " + std::to_string(dose.nozzle) + " at " + Hundredths(dose.price);
}

std::string Amounts(const Fuelling& f) {
  return Hundredths(f.volume) + " L, money " + Hundredths(f.money);
}

std::string What(const Event& e) {
  // The nozzle in the status after the event; lifting and hanging name e.nozzle instead, the one
  // that moved.
  const std::string nozzle = std::to_string(e.status.nozzle);
  switch (e.kind) {
    case EventKind::kLifted:
      return "nozzle " + std::to_string(e.nozzle) + " lifted";
    case EventKind::kHung:
      return "nozzle " + std::to_string(e.nozzle) + " hung";
    case EventKind::kDoseAccepted:
      return "dose " + DoseText(e.dose) + " accepted";
    case EventKind::kDoseCancelled:
      return "dose cancelled";
    case EventKind::kWaitingForNozzle:
      return "started, waiting for nozzle " + nozzle + " to be lifted";
    case EventKind::kStarted:
      return "fuelling on nozzle " + nozzle + " started";
    case EventKind::kStopped:
      return "fuelling stopped at " + Amounts(e.fuelling);
    case EventKind::kResumed:
      return "fuelling resumed at " + Amounts(e.fuelling);
    case EventKind::kDoseReached:
      return "dose reached: " + Amounts(e.fuelling);
    case EventKind::kFinished:
      return "fuelling over: " + Amounts(e.fuelling) + "; waiting for N";
    case EventKind::kAcknowledged:
      return "N: fuelling closed";
    case EventKind::kRefused:
      return std::string(1, e.letter) + " refused";
  }
  // Reached only by a kind that no case above handles.
  return "?";
}

std::string Head(uint8_t address) {
  // Room enough for any uint8_t: at most three digits, the space and the terminator.
  char head[8];
  std::snprintf(head, sizeof head, "%02u ", address);
  return head;
}

}  // namespace

std::string Describe(const Event& event) {
  return Head(event.address) + What(event) + " (status " + event.status.code +
         std::to_string(event.status.nozzle) + ")";
}

std::string Describe(uint8_t address, char letter, const Fault& fault) {
  char text[80];
  // n is the length written so far, where a delay's milliseconds are appended.
  const int n = std::snprintf(text, sizeof text, "%02u %c reply: fault %s", address, letter,
                              FaultName(fault.kind));
  if (fault.kind == FaultKind::kDelay)
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %lld ms",
                  static_cast<long long>(fault.delay.count()));
  return text;
}

}  // namespace dravink::sim
