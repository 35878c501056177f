// One driver on its port manager, as the command-line host runs it: serial
// devices when --device maps channels, the built-in simulator otherwise;
// the core linked in, or the driver of a Dravink.dll loaded with --module.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "driver/operation_table.h"
#include "driver/vm30.h"

namespace dravink::sim {
class Dispenser;
class SimPortManager;
class SteadyClock;
}  // namespace dravink::sim

namespace dravink::ports {
class ReplyWaits;
}  // namespace dravink::ports

namespace dravink::cli {

class KeptReplies;
class Module;
class TracingPortManager;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // ESerialIO, or a device that cannot be used
inline constexpr int kExitUsage = 2;          // bad arguments
inline constexpr int kExitLink = 3;           // the line answered with a link status other than 1
inline constexpr int kExitInterrupted = 130;  // Ctrl-C, as a shell tells a program's SIGINT

struct Settings {
  // A single dispenser's command drives the first address of the first line.
  int32_t line = 1;
  int32_t addr = 1;
  // scan and watch take several: every --line (empty: line alone), every
  // --addr (empty: addr alone), and the addresses a line was given its own.
  std::vector<int32_t> lines;
  std::vector<int32_t> addrs;
  std::map<int32_t, std::vector<int32_t>> lineAddrs;
  bool split = false;
  bool trace = false;
  std::string traceFile;    // appended to: every frame, timed, with its device
  std::string commandLine;  // as given, for the head of the trace file's run
  bool json = false;
  std::map<int32_t, std::string> devices;          // channel → path
  std::vector<std::pair<int32_t, double>> prices;  // nozzle → price
  int32_t flow = 0;                                // built-in simulator, L/min × 100; 0: default
  std::string module;  // a Dravink.dll to drive instead of the core (Windows)
  // --timeout: ms waited for a reply on top of its time on the wire, over
  // serial devices; none: the port manager's own (scan: its own).
  std::optional<int32_t> timeout;

  std::vector<int32_t> Lines() const { return lines.empty() ? std::vector{line} : lines; }
  std::vector<int32_t> Addrs(int32_t of) const {
    const auto own = lineAddrs.find(of);
    if (own != lineAddrs.end()) return own->second;
    return addrs.empty() ? std::vector{addr} : addrs;
  }
  std::size_t Dispensers() const {
    std::size_t n = 0;
    for (const int32_t l : Lines()) n += Addrs(l).size();
    return n;
  }
};

// The commands reach the driver only through Ops(): a loaded module's
// tables are its own. What they show of the driver's stored values (prices,
// the selected nozzle) the session keeps as the driver stores them.
class Session {
 public:
  // Opens the port pair of every line and stores the prices; raises HostError
  // or ESerialIO when the line cannot be used.
  Session(const Settings& settings, std::ostream& out, std::ostream& err);
  ~Session();

  TVM30& Driver() { return *driver_; }
  const OperationTable& Ops() { return *driver_->Operations; }
  const Settings& Config() const { return settings_; }
  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }
  // Whether the built-in simulator serves the lines (no --device).
  bool OnSimulator() const { return simulator_ != nullptr; }
  // A message the driver raised on line, in UTF-8 and followed by its cause
  // in English: the device and the system's reason, or the link status.
  std::string Explain(const ESerialIO& e, int32_t line);
  // Why line failed last, in English: its device and the system's reason,
  // or its link status.
  std::string Cause(int32_t line);
  // Why line's device failed last, in English (the device and the system's
  // reason); empty when it did not.
  std::string DeviceFault(int32_t line);
  // The simulated dispenser on the line and address; null over serial devices.
  sim::Dispenser* Simulated() { return Simulated(settings_.line, settings_.addr); }
  sim::Dispenser* Simulated(int32_t line, int32_t addr);
  // The reply the driver's check accepted last on a receive channel since
  // ForgetReply; empty when none.
  std::string LastReply(int32_t channel);
  void ForgetReply(int32_t channel);
  // The serial port manager's reply waits; null on the built-in simulator.
  ports::ReplyWaits* Waits() { return waits_; }
  uint8_t Link() { return Link(settings_.line); }
  uint8_t Link(int32_t line) { return Ops().GetLinkStatus(*driver_, line); }
  // Stores a price through the driver and remembers that the user gave it:
  // a preset on a slot never priced would sell at 0.00.
  void SetPrice(int32_t nozzle, double price);
  bool Priced(int32_t slot) const { return IsPriceSlot(slot) && prices_[slot - 1].has_value(); }
  // The price of a slot as the driver stores it; 0 when never given.
  double PriceOf(int32_t slot) const;
  // The nozzle the driver selected last (Start, SelectNozzle, a preset sent).
  int32_t Selected() const { return selected_; }
  void Selected(int32_t nozzle);

 private:
  Settings settings_;
  std::ostream& out_;
  std::ostream& err_;
  std::map<int32_t, std::string> devices_;  // the receive channel of --line added
  std::unique_ptr<sim::SteadyClock> clock_;
  std::unique_ptr<sim::SimPortManager> simulator_;
  std::shared_ptr<link::PortManager> serial_;
  ports::ReplyWaits* waits_ = nullptr;
  std::unique_ptr<KeptReplies> kept_;
  std::unique_ptr<std::ofstream> traceFile_;
  std::unique_ptr<TracingPortManager> tracer_;
  std::unique_ptr<Module> module_;
  TVM30* driver_;
  std::array<std::optional<int32_t>, kPriceSlots> prices_{};
  int32_t selected_ = 0;
};

}  // namespace dravink::cli
