#include "cli/session/session.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Dravink.h"
#include "cli/errors.h"
#include "cli/output/records.h"
#include "cli/output/trace.h"
#include "cli/session/kept_replies.h"
#include "cli/system/system.h"
#include "commands/dispense.h"
#include "commands/request.h"
#include "platform/cp1251.h"
#include "platform/pause.h"
#include "ports/channel_book.h"
#include "sim/sim_port_manager.h"

namespace dravink::cli {

Session::Session(const Settings& settings, std::ostream& out, std::ostream& err)
    : settings_(settings), out_(out), err_(err), devices_(settings.devices) {
  link::PortManager* ports;
  if (devices_.empty()) {
    clock_ = std::make_unique<sim::SteadyClock>();
    simulator_ = std::make_unique<sim::SimPortManager>(*clock_);
    for (const int32_t line : settings.Lines())
      for (const int32_t addr : settings.Addrs(line)) {
        sim::Dispenser& dispenser = simulator_->AddDispenser(line, static_cast<uint8_t>(addr));
        if (settings.flow > 0) dispenser.SetFlow(settings.flow);
      }
    ports = simulator_.get();
  } else {
    // A line given only its transmit channel receives on the same device.
    for (const int32_t tx : settings.Lines()) {
      const int32_t rx = tx + 1;
      if (!devices_.count(rx) && devices_.count(tx)) devices_[rx] = devices_.at(tx);
    }
    serial_ = OpenDevices(devices_);
    ports = serial_.get();
    waits_ = dynamic_cast<ports::ReplyWaits*>(ports);
    if (waits_ && settings.timeout)
      waits_->SetReplyTimeout(std::chrono::milliseconds(*settings.timeout));
  }
  kept_ = std::make_unique<KeptReplies>(*ports);
  ports = kept_.get();
  if (settings.trace || !settings.traceFile.empty()) {
    TraceTo to{settings.trace ? &err : nullptr, nullptr,
               [this](int32_t channel) {
                 if (devices_.empty())
                   return settings_.Lines().size() > 1
                              ? "simulator channel " + std::to_string(channel)
                              : std::string("simulator");
                 const auto it = devices_.find(channel);
                 return it == devices_.end() ? std::string() : it->second;
               },
               settings.Lines().size() > 1, waits_};
    if (!settings.traceFile.empty()) {
      // By a path from UTF-8: on Windows a char path would be read in the ANSI code page.
      const std::u8string path(settings.traceFile.begin(), settings.traceFile.end());
      traceFile_ = std::make_unique<std::ofstream>(std::filesystem::path(path), std::ios::app);
      if (!*traceFile_)
        throw HostError("cannot open " + settings.traceFile + ": " + std::strerror(errno));
      // Where each run begins, with what it ran on.
      std::string devices;
      for (const auto& [channel, path] : devices_)
        devices += (devices.empty() ? "" : ", ") + std::to_string(channel) + "=" + path;
      *traceFile_ << RunHead(settings.commandLine,
                             devices.empty() ? "the built-in simulator" : devices)
                  << std::endl;
      to.log = traceFile_.get();
    }
    tracer_ = std::make_unique<TracingPortManager>(*ports, std::move(to));
    ports = tracer_.get();
  }
  // As a host creates it: the driver becomes current, which the dialog's run uses.
  // Bit 7 of the flags selects split nozzles.
  const uint32_t flags = settings.split ? 0x80u : 0u;
  if (settings.module.empty()) {
    driver_ = NewDriver(flags, 0, ports);
  } else {
    module_ = LoadModule(settings.module);
    if (settings.trace) err_ << "module: " << module_->Identity() << "\n";
    driver_ = &module_->NewDriver(*ports, flags);
    // init's run takes the current driver: here the module's, through its entries.
    Publish(*driver_, 0);
  }
  for (const int32_t line : settings.Lines()) Ops().InitLine(*driver_, line);
  for (const auto& [nozzle, price] : settings.prices) SetPrice(nozzle, price);
  // The driver caps the running money at the volume times the stored price
  // of the selected nozzle, and a slot never priced holds 0: the money would
  // read 0.00 while the dispenser sells. A negative price lifts the cap; a
  // price the user gave stands, on every line.
  for (const int32_t line : settings.Lines())
    for (int32_t slot = 1; slot <= kPriceSlots; ++slot)
      Ops().SetPrice(*driver_, line, 0, slot, 0, 0, Priced(slot) ? PriceOf(slot) : -1.0);
}

std::string Session::Explain(const ESerialIO& e, int32_t line) {
  return cp1251::ToUtf8(e.Message()) + " (" + Cause(line) + ")";
}

std::string Session::DeviceFault(int32_t line) {
  std::string cause;
  if (const auto* faults = dynamic_cast<const ports::DeviceFaults*>(serial_.get())) {
    cause = faults->Fault(line + 1);
    if (cause.empty()) cause = faults->Fault(line);
  }
  return cause;
}

std::string Session::Cause(int32_t line) {
  std::string cause = DeviceFault(line);
  if (cause.empty()) {
    const uint8_t link = Link(line);
    cause = "link status " + std::to_string(link) + ", " + LinkMeaning(link);
  }
  return cause;
}

std::string Session::LastReply(int32_t channel) {
  return kept_->Last(channel);
}

void Session::ForgetReply(int32_t channel) {
  kept_->Forget(channel);
}

void Session::SetPrice(int32_t nozzle, double price) {
  Ops().SetPrice(*driver_, settings_.line, settings_.addr, nozzle, 0, 0, price);
  const int32_t slot = commands::SelectedNozzle(settings_.addr, nozzle);
  if (IsPriceSlot(slot)) prices_[slot - 1] = commands::PriceHundredths(price);
}

double Session::PriceOf(int32_t slot) const {
  return Priced(slot) ? *prices_[slot - 1] / 100.0 : 0.0;
}

void Session::Selected(int32_t nozzle) {
  selected_ = commands::SelectedNozzle(settings_.addr, nozzle);
}

// The driver, like every driver, lives until the process ends; a module's
// until the session ends.
Session::~Session() = default;

sim::Dispenser* Session::Simulated(int32_t line, int32_t addr) {
  if (!simulator_) return nullptr;
  return simulator_->LineBus(line).At(static_cast<uint8_t>(addr));
}

}  // namespace dravink::cli
