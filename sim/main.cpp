// dravink-sim: simulated dispensers on a serial device, a pseudo-terminal
// or a COM port, one or several lines (--line). One loop: it waits on every
// line and the console (ports/line.h), answers each request frame as it
// completes, and runs the console commands. A reply waits for its time (on
// the wire, a delay fault) as a deadline of its own line's: no line waits
// for another's.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/line.h"
#include "sim/bus.h"
#include "sim/console.h"
#include "sim/protocol.h"
#include "sim/replay_program.h"
#include "sim/serve_timing.h"

namespace {

using namespace dravink::sim;
using dravink::ports::DeviceClaim;
using dravink::ports::kHasOwnPty;
using dravink::ports::Line;
using dravink::ports::LineEvents;
using dravink::ports::Wait;

void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// With several lines, every line printed for one starts with "line N: ".
class Printer final : public EventSink {
 public:
  explicit Printer(std::string prefix) : prefix_(std::move(prefix)) {}
  void OnEvent(const Event& event) override { Print(prefix_ + Describe(event)); }
  void OnFault(uint8_t address, char letter, const Fault& fault) override {
    Print(prefix_ + Describe(address, letter, fault));
  }

 private:
  std::string prefix_;
};

// Frame bytes as text: STX and the check byte in hex, the payload as it is.
std::string Printable(const uint8_t* bytes, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (i == 0 || i + 1 == length || b < 0x20 || b > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", b);
      text += hex;
    } else {
      text += static_cast<char>(b);
    }
  }
  return text;
}

class Program {
 public:
  Program(Bus& bus, std::vector<uint8_t> addresses, std::string prefix, bool verbose, bool wireTime)
      : bus_(bus),
        addresses_(std::move(addresses)),
        prefix_(std::move(prefix)),
        verbose_(verbose),
        wireTime_(wireTime) {}

  // False when the command was quit.
  bool Execute(const Command& c) {
    using Verb = Command::Verb;
    switch (c.verb) {
      case Verb::kNone:
        return true;
      case Verb::kQuit:
        Print("bye");
        return false;
      case Verb::kHelp:
        std::fputs(kCommandHelp, stdout);
        std::fflush(stdout);
        return true;
      case Verb::kFault: {
        bus_.SetFault(c.fault, c.letter);
        // A letter's own fault comes before one for every reply: when more
        // than this one is in force, say what holds for each.
        FaultPlan alone;
        alone.Set(c.fault, c.letter);
        const std::string inForce = bus_.FaultsInForce();
        Print(prefix_ + "fault " + FaultName(c.fault.kind) + " on " +
              (c.letter ? std::string(1, c.letter) + " replies" : std::string("every reply")) +
              (inForce == alone.InForce() ? std::string() : "; in force: " + inForce));
        return true;
      }
      case Verb::kRandomFaults:
        bus_.SetRandomFaults(c.random);
        Print(prefix_ + "random faults in " + std::to_string(c.random.perMille) +
              " of 1000 replies, seed " + std::to_string(c.random.seed));
        return true;
      case Verb::kFaultsOff:
        bus_.ClearFaults();
        Print(prefix_ + "faults off");
        return true;
      case Verb::kStatus:
        if (c.allAddresses) {
          for (uint8_t a : addresses_) Status(a);
        } else {
          Status(c.address);
        }
        Print(prefix_ + "faults: " + bus_.FaultsInForce());  // the line's, every address's
        return true;
      default:
        break;
    }
    Dispenser* d = Find(c.address);
    if (!d) return true;
    if (c.verb == Verb::kFlow) {
      d->SetFlow(c.flow);
      Print(Head(c.address) + "flow " + Hundredths(c.flow) + " L/min");
    } else if (c.verb == Verb::kLift ? !d->Lift(c.nozzle) : !d->Hang(c.nozzle)) {
      const uint8_t lifted = d->Lifted();
      Print(Head(c.address) + "cannot " + (c.verb == Verb::kLift ? "lift" : "hang") + " nozzle " +
            std::to_string(c.nozzle) +
            (lifted ? " (nozzle " + std::to_string(lifted) + " is lifted)" : " (none is lifted)"));
    }
    return true;
  }

  // The reply to a frame that completed at received, and when it is due.
  struct Reply {
    std::chrono::steady_clock::time_point due;
    uint8_t length = 0;
    uint8_t bytes[kMaxReply];
  };

  // False when the frame gets no answer.
  bool Serve(const uint8_t* frame, std::size_t length,
             std::chrono::steady_clock::time_point received, Reply& reply) {
    const Answer answer = bus_.Serve(frame, length, reply.bytes);
    if (verbose_) {
      Print(prefix_ + "<- " + Printable(frame, length) + "   -> " +
            (answer.length ? Printable(reply.bytes, answer.length) : std::string("no answer")));
    }
    reply.length = answer.length;
    reply.due = ReplyDue(received, answer, wireTime_);
    return answer.length > 0;
  }

 private:
  std::string Head(uint8_t address) const {
    char head[8];
    std::snprintf(head, sizeof head, "%02u ", address);
    return prefix_ + head;
  }

  Dispenser* Find(uint8_t address) {
    Dispenser* d = bus_.At(address);
    if (!d) Print(Head(address) + "no dispenser at this address");
    return d;
  }

  void Status(uint8_t address) {
    Dispenser* d = Find(address);
    if (!d) return;
    const dravink::sim::Status s = d->GetStatus();
    const Fuelling f = d->LastFuelling();
    std::string line = Head(address) + "status " + s.code + std::to_string(s.nozzle);
    line += d->Lifted() ? ", nozzle " + std::to_string(d->Lifted()) + " lifted" : ", all hung";
    if (const auto dose = d->PendingDose())
      line += ", dose " + Hundredths(dose->amount) +
              (dose->kind == DoseKind::kVolume ? " L" : " money") + " on nozzle " +
              std::to_string(dose->nozzle);
    if (f.nozzle)
      line += (d->GetPhase() == Phase::kFuelling ? ", fuelling on nozzle "
                                                 : ", last fuelling on nozzle ") +
              std::to_string(f.nozzle) + ": " + Hundredths(f.volume) + " L, money " +
              Hundredths(f.money) + " at " + Hundredths(f.dose.price);
    line += ", flow " + Hundredths(d->Flow()) + " L/min, totals";
    for (uint8_t n = 1; n <= kNozzles; ++n) line += " " + Hundredths(d->Totalizer(n));
    Print(line);
  }

  Bus& bus_;
  std::vector<uint8_t> addresses_;
  std::string prefix_;
  bool verbose_;
  bool wireTime_;
};

// Exit statuses, as sim/README.md lists them.
constexpr int kQuit = 0;
constexpr int kDeviceFailed = 1;
constexpr int kBadArguments = 2;
constexpr int kHungUp = 3;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "dravink-sim: %s\n", message.c_str());
  return status;
}

struct LineSpec {
  std::string device;
  bool ownPty = false;
  std::vector<int> addresses;
};

// --line DEVICE=ADDR,ADDR (or pty=...); without "=ADDRS" address 1.
std::string ParseLineSpec(const std::string& text, LineSpec& spec) {
  const std::size_t eq = text.rfind('=');
  spec.device = text.substr(0, eq);
  if (spec.device.empty()) return "no device in " + text;
  spec.ownPty = spec.device == "pty";
  if (eq == std::string::npos) {
    spec.addresses.push_back(1);
    return {};
  }
  const std::string list = text.substr(eq + 1);
  for (std::size_t at = 0;;) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string word = list.substr(at, comma - at);
    if (word.empty() || word.size() > 2 ||
        word.find_first_not_of("0123456789") != std::string::npos)
      return "not an address 0 to 99: '" + word + "' in " + text;
    spec.addresses.push_back(std::stoi(word));
    if (comma == list.size()) return {};
    at = comma + 1;
  }
}

std::string Duplicate(const std::vector<int>& addresses) {
  for (std::size_t i = 0; i < addresses.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (addresses[i] == addresses[j])
        return "address " + std::to_string(addresses[i]) + " given twice";
  return {};
}

// One served line: its device, dispensers, console target and frame cutter.
struct Served {
  explicit Served(Clock& clock, std::string prefix) : bus(clock), printer(std::move(prefix)) {}
  std::string device;
  std::unique_ptr<Line> line;
  Bus bus;
  Printer printer;
  std::unique_ptr<Program> program;
  FrameReader reader;
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
  std::deque<Program::Reply> replies;  // in the order their frames came

  // Serves the frames the reader holds, complete at now.
  void Serve(bool frame, std::chrono::steady_clock::time_point now) {
    for (; frame; frame = reader.Next()) {
      Program::Reply reply;
      if (program->Serve(reader.Frame(), reader.FrameLength(), now, reply))
        replies.push_back(reply);
    }
  }

  // Writes the replies that are due at now.
  void Send(std::chrono::steady_clock::time_point now) {
    while (!replies.empty() && replies.front().due <= now) {
      if (!line->Write(replies.front().bytes, replies.front().length))
        Print("write to the device failed");
      replies.pop_front();
    }
  }
};

// How late the system wakes the loop from a wait, from the waits that ran
// to their end: bytes that woke it came that much before it could note
// them, and their reply is due from then. A running mean, bounded.
class WakeUp {
 public:
  void Timed(std::chrono::nanoseconds late) {
    const auto bounded = std::clamp(late, std::chrono::nanoseconds(0), kMost);
    late_ += (bounded - late_) / 8;
  }
  std::chrono::nanoseconds Late() const { return late_; }

 private:
  static constexpr std::chrono::nanoseconds kMost = std::chrono::microseconds(200);
  std::chrono::nanoseconds late_{0};
};

std::chrono::nanoseconds WaitBefore(const std::vector<std::unique_ptr<Served>>& lines,
                                    SteadyTime now) {
  std::vector<std::optional<SteadyTime>> firstDue;
  for (const auto& s : lines)
    firstDue.push_back(s->replies.empty() ? std::nullopt
                                          : std::optional<SteadyTime>(s->replies.front().due));
  return dravink::sim::WaitBefore(firstDue, now);
}

// "2 lift 1": the line number in front, taken off text; 1 without one.
std::size_t TakeLineNumber(std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[start])))
    return 1;
  const std::size_t end = text.find_first_not_of("0123456789", start);
  if (end == std::string::npos || (text[end] != ' ' && text[end] != '\t') || end - start > 3)
    return 1;
  const std::size_t number = std::stoul(text.substr(start, end - start));
  text.erase(0, end);
  return number;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Simulated dispensers answering the line protocol on a serial device.\n"
      "Commands on standard input: type help.",
      "dravink-sim"};
  std::string device;
  bool ownPty = false;
  std::vector<int> addresses;
  std::vector<std::string> lineTexts;
  std::string flowText = "30";
  bool autoNozzle = false;
  bool verbose = false;
  bool wireTime = false;
  std::string replayFile;
  bool replayTiming = false;
  app.set_version_flag("--version", std::string("dravink-sim ") + DRAVINK_VERSION,
                       "print the version and exit");
  CLI::Option_group* where = app.add_option_group("line", "where to serve (one of)");
  CLI::Option* deviceOption =
      where->add_option("--device", device,
                        kHasOwnPty ? "serial device or pseudo-terminal to serve"
                                   : "COM port to serve: COM5, \\\\.\\COM12");
  // Not offered where there are no pseudo-terminals; refused there by name.
  CLI::Option* ptyOption =
      where->add_flag("--pty", ownPty, "open a pseudo-terminal and print its path first")
          ->group(kHasOwnPty ? "Options" : "");
  CLI::Option* lineOption =
      where->add_option("--line", lineTexts,
                        kHasOwnPty ? "a line of its own, DEVICE=ADDR,ADDR (DEVICE pty: a "
                                     "pseudo-terminal); repeat for more lines"
                                   : "a line of its own, COMn=ADDR,ADDR; repeat for more lines");
  where->require_option(1);
  CLI::Option* addrOption =
      app.add_option("--addr", addresses, "dispenser address, 0 to 99 (repeat for more; default 1)")
          ->check(CLI::Range(0, 99));
  lineOption->excludes(deviceOption)->excludes(addrOption);
  if (kHasOwnPty) lineOption->excludes(ptyOption);
  app.add_option("--flow", flowText, "flow in litres per minute (default 30)")
      ->check(CLI::Validator(
          [](std::string& text) {
            const int32_t flow = ParseHundredths(text);
            if (flow < 0) return "not litres per minute with up to two decimals: " + text;
            // A dispenser that never fuels would take every dose and never end it.
            if (flow == 0) return "flow " + text + " is no flow: give more than 0.00 L/min";
            return std::string();
          },
          "LPM"));
  CLI::Option* autoOption =
      app.add_flag("--auto", autoNozzle,
                   "lift the nozzle when a dose is preset, hang it when the fuelling ends");
  app.add_flag("--verbose", verbose, "print every frame and its reply");
  app.add_flag("--wire-time", wireTime,
               "wait each exchange's time on the wire at 9600 bit/s before replying");
  CLI::Option* replayOption =
      app.add_option("--replay", replayFile,
                     "answer with the replies of a recording (a --trace-file or a monitor's "
                     "lines) and report every request that differs")
          ->excludes(lineOption)
          ->excludes(addrOption)
          ->excludes(autoOption);
  app.add_flag("--replay-timing", replayTiming,
               "with --replay: each reply after its recorded latency")
      ->needs(replayOption);
  if (argc < 2) {
    std::fputs(app.help().c_str(), stderr);
    return kBadArguments;
  }
  std::vector<LineSpec> specs;
  try {
    app.parse(argc, argv);
    if (lineTexts.empty()) {
      specs.push_back({device, ownPty, addresses});
      if (specs[0].addresses.empty()) specs[0].addresses.push_back(1);
    }
    for (const std::string& text : lineTexts) {
      LineSpec spec;
      if (const std::string bad = ParseLineSpec(text, spec); !bad.empty())
        throw CLI::ValidationError("--line", bad);
      specs.push_back(spec);
    }
    for (const LineSpec& spec : specs)
      if (const std::string twice = Duplicate(spec.addresses); !twice.empty())
        throw CLI::ValidationError(lineTexts.empty() ? "--addr" : "--line",
                                   twice + (lineTexts.empty() ? "" : " on " + spec.device));
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kQuit : kBadArguments;
  }

  if (!replayFile.empty())
    return RunReplay({replayFile, device, ownPty, replayTiming, wireTime, verbose});

  const int32_t flow = ParseHundredths(flowText);
  std::string error;
  SteadyClock clock;
  std::vector<std::unique_ptr<DeviceClaim>> locks;  // outlive the lines
  std::vector<std::unique_ptr<Served>> lines;
  std::vector<Line*> opened;
  for (LineSpec& spec : specs) {
    if (spec.ownPty && !kHasOwnPty)
      return Fail(kBadArguments, "--pty: no pseudo-terminals on this system; give --device COMn");
    const std::string prefix =
        specs.size() > 1 ? "line " + std::to_string(lines.size() + 1) + ": " : std::string();
    auto& s = *lines.emplace_back(std::make_unique<Served>(clock, prefix));
    s.device = spec.device;
    auto& lock = *locks.emplace_back(std::make_unique<DeviceClaim>());
    if (!spec.ownPty && !lock.Take(s.device, error)) return Fail(kDeviceFailed, error);
    s.line = Line::Open(s.device, spec.ownPty, error);
    if (!s.line) return Fail(kDeviceFailed, error);
    lock.Exclude();
    if (spec.ownPty) Print(s.device);  // alone on its line, for a script to read
    opened.push_back(s.line.get());
    s.bus.SetEventSink(&s.printer);
    s.bus.SetAutoNozzle(autoNozzle);
    s.bus.SetFlow(flow);
    std::vector<uint8_t> served;
    for (int a : spec.addresses) {
      s.bus.Add(static_cast<uint8_t>(a));
      served.push_back(static_cast<uint8_t>(a));
    }
    s.program = std::make_unique<Program>(s.bus, served, prefix, verbose, wireTime);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string list;
    for (int a : specs[i].addresses) {
      char text[4];
      std::snprintf(text, sizeof text, " %02d", a);
      list += text;
    }
    Print((lines.size() > 1 ? "line " + std::to_string(i + 1) + ": " : std::string()) + "serving " +
          lines[i]->device + " at 9600 8N1; addresses" + list + "; flow " + Hundredths(flow) +
          " L/min" + (autoNozzle ? "; auto nozzles" : "") + ". Type help for commands.");
  }

  std::string input;
  std::vector<LineEvents> events;
  WakeUp wakeUp;
  for (;;) {
    const auto waited = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds wait = WaitBefore(lines, waited);
    const std::string typed = Wait(opened, events, wait);
    const auto woke = std::chrono::steady_clock::now();
    bool quiet = typed.empty();
    for (const LineEvents& got : events) quiet &= got.device == LineEvents::Device::kNothing;
    if (wait.count() > 0 && quiet) wakeUp.Timed(woke - waited - wait);
    input += typed;
    // Bytes that ended a wait came when it woke less its latency, but not before it began
    // (they may have been there already); in a spin, when seen.
    const auto now = wait.count() > 0 ? std::max(waited, woke - wakeUp.Late()) : woke;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Served& s = *lines[i];
      const LineEvents& got = events[i];
      if (got.device == LineEvents::Device::kHungUp)
        return Fail(kHungUp, s.device + ": the peer hung up" +
                                 (got.reason.empty() ? std::string() : " (" + got.reason + ")"));
      if (got.device == LineEvents::Device::kFailed)
        return Fail(kDeviceFailed, s.device + ": " + got.reason);
      for (std::size_t b = 0; b < got.count; ++b) s.Serve(s.reader.Push(got.bytes[b]), now);
      if (got.count) s.lastByte = now;
    }
    // End of the console leaves the program serving.
    for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
      std::string text = input.substr(0, end);
      input.erase(0, end + 1);
      const std::size_t number = TakeLineNumber(text);
      Command command;
      if (number == 0 || number > lines.size()) {
        Print("? no line " + std::to_string(number) + " (lines 1 to " +
              std::to_string(lines.size()) + ")");
      } else if (!ParseCommand(text, command, error)) {
        Print("? " + error);
      } else if (!lines[number - 1]->program->Execute(command)) {
        return kQuit;
      }
    }
    for (auto& s : lines) {
      const auto at = std::chrono::steady_clock::now();
      s->Send(at);
      s->bus.Tick();
      // A frame is sent in one go; a part left after a pause is garbage.
      if (s->reader.Partial() && at - s->lastByte > Millis(100)) s->Serve(s->reader.Flush(), at);
    }
  }
}
