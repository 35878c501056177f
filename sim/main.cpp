// dravink-sim: simulated dispensers on a serial device, a pseudo-terminal
// or a COM port. One loop: it waits on the line and the console (sim/line.h),
// answers each request frame as it completes, and runs the console commands.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/console.h"
#include "sim/line.h"
#include "sim/protocol.h"

namespace {

using namespace dravink::sim;

void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class Printer final : public EventSink {
 public:
  void OnEvent(const Event& event) override { Print(Describe(event)); }
  void OnFault(uint8_t address, char letter, const Fault& fault) override {
    Print(Describe(address, letter, fault));
  }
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
  Program(Bus& bus, std::vector<uint8_t> addresses, bool verbose, bool wireTime)
      : bus_(bus), addresses_(std::move(addresses)), verbose_(verbose), wireTime_(wireTime) {}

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
      case Verb::kFault:
        bus_.SetFault(c.fault, c.letter);
        Print(std::string("fault ") + FaultName(c.fault.kind) + " on " +
              (c.letter ? std::string(1, c.letter) + " replies" : std::string("every reply")));
        return true;
      case Verb::kRandomFaults:
        bus_.SetRandomFaults(c.random);
        Print("random faults in " + std::to_string(c.random.perMille) + " of 1000 replies, seed " +
              std::to_string(c.random.seed));
        return true;
      case Verb::kFaultsOff:
        bus_.ClearFaults();
        Print("faults off");
        return true;
      case Verb::kStatus:
        if (c.allAddresses) {
          for (uint8_t a : addresses_) Status(a);
        } else {
          Status(c.address);
        }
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

  void Serve(Line& line, const uint8_t* frame, std::size_t length) {
    uint8_t reply[kMaxReply];
    const Answer answer = bus_.Serve(frame, length, reply);
    if (verbose_) {
      Print("<- " + Printable(frame, length) + "   -> " +
            (answer.length ? Printable(reply, answer.length) : std::string("no answer")));
    }
    const std::chrono::nanoseconds wait = wireTime_ ? answer.Latency() : answer.fault.delay;
    if (wait.count() > 0) Nap(wait);
    if (answer.length && !line.Write(reply, answer.length)) Print("write to the device failed");
  }

 private:
  static std::string Head(uint8_t address) {
    char head[8];
    std::snprintf(head, sizeof head, "%02u ", address);
    return head;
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Simulated dispensers answering the line protocol on a serial device.\n"
      "Commands on standard input: type help.",
      "dravink-sim"};
  std::string device;
  bool ownPty = false;
  std::vector<int> addresses;
  std::string flowText = "30";
  bool autoNozzle = false;
  bool verbose = false;
  bool wireTime = false;
  app.set_version_flag("--version", std::string("dravink-sim ") + DRAVINK_VERSION,
                       "print the version and exit");
  CLI::Option_group* where = app.add_option_group("line", "where to serve (one of)");
  where->add_option("--device", device,
                    kHasOwnPty ? "serial device or pseudo-terminal to serve"
                               : "COM port to serve: COM5, \\\\.\\COM12");
  where->add_flag("--pty", ownPty, "open a pseudo-terminal and print its path first");
  where->require_option(1);
  app.add_option("--addr", addresses, "dispenser address, 0 to 99 (repeat for more; default 1)")
      ->check(CLI::Range(0, 99));
  app.add_option("--flow", flowText, "flow in litres per minute (default 30)")
      ->check(CLI::Validator(
          [](std::string& text) {
            return ParseHundredths(text) < 0
                       ? "not litres per minute with up to two decimals: " + text
                       : std::string();
          },
          "LPM"));
  app.add_flag("--auto", autoNozzle,
               "lift the nozzle when a dose is preset, hang it when the fuelling ends");
  app.add_flag("--verbose", verbose, "print every frame and its reply");
  app.add_flag("--wire-time", wireTime,
               "wait each exchange's time on the wire at 9600 bit/s before replying");
  if (argc < 2) {
    std::fputs(app.help().c_str(), stderr);
    return kBadArguments;
  }
  try {
    app.parse(argc, argv);
    for (std::size_t i = 0; i < addresses.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (addresses[i] == addresses[j])
          throw CLI::ValidationError("--addr",
                                     "address " + std::to_string(addresses[i]) + " given twice");
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kQuit : kBadArguments;
  }

  const int32_t flow = ParseHundredths(flowText);
  if (addresses.empty()) addresses.push_back(1);

  if (ownPty && !kHasOwnPty)
    return Fail(kBadArguments, "--pty: no pseudo-terminals on this system; give --device COMn");
  std::string error;
  const std::unique_ptr<Line> line = Line::Open(device, ownPty, error);
  if (!line) return Fail(kDeviceFailed, error);
  if (ownPty) Print(device);  // first and alone, for a script to read

  SteadyClock clock;
  Bus bus(clock);
  Printer printer;
  bus.SetEventSink(&printer);
  bus.SetAutoNozzle(autoNozzle);
  bus.SetFlow(flow);
  std::vector<uint8_t> served;
  std::string list;
  for (int a : addresses) {
    bus.Add(static_cast<uint8_t>(a));
    served.push_back(static_cast<uint8_t>(a));
    char text[4];
    std::snprintf(text, sizeof text, " %02d", a);
    list += text;
  }
  Program program(bus, served, verbose, wireTime);
  Print("serving " + device + " at 9600 8N1; addresses" + list + "; flow " + Hundredths(flow) +
        " L/min" + (autoNozzle ? "; auto nozzles" : "") + ". Type help for commands.");

  FrameReader reader;
  std::string input;
  auto lastByte = std::chrono::steady_clock::now();
  for (;;) {
    uint8_t bytes[256];
    const LineEvents got = line->Wait(bytes, sizeof bytes, Millis(50));
    if (got.device == LineEvents::Device::kHungUp)
      return Fail(kHungUp, device + ": the peer hung up" +
                               (got.reason.empty() ? std::string() : " (" + got.reason + ")"));
    if (got.device == LineEvents::Device::kFailed)
      return Fail(kDeviceFailed, device + ": " + got.reason);
    for (std::size_t i = 0; i < got.count; ++i)
      for (bool frame = reader.Push(bytes[i]); frame; frame = reader.Next())
        program.Serve(*line, reader.Frame(), reader.FrameLength());
    if (got.count) lastByte = std::chrono::steady_clock::now();
    // End of the console leaves the program serving.
    input += got.typed;
    for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
      const std::string text = input.substr(0, end);
      input.erase(0, end + 1);
      Command command;
      if (!ParseCommand(text, command, error)) {
        Print("? " + error);
      } else if (!program.Execute(command)) {
        return kQuit;
      }
    }
    bus.Tick();
    // A frame is sent in one go; a part left after a pause is garbage.
    if (reader.Partial() && std::chrono::steady_clock::now() - lastByte > Millis(100))
      for (bool frame = reader.Flush(); frame; frame = reader.Next())
        program.Serve(*line, reader.Frame(), reader.FrameLength());
  }
}
