/*
 * Assembles what a command drives: a port manager, simulated when no devices are given and serial
 * otherwise, a tracer around it when tracing is asked for, and the driver on top. The
 * constructor's order matters, since each layer is handed the one beneath, and the line is
 * initialised before prices are stored.
 */
#include "cli/session.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Dravink.h"
#include "cli/serial_port_manager.h"
#include "cli/trace.h"
#include "commands/request.h"
#include "platform/pause.h"
#include "sim/sim_port_manager.h"

namespace dravink::cli {

Session::Session(const Settings& settings, std::ostream& out, std::ostream& err)
    : settings_(settings), out_(out), err_(err) {
  link::PortManager* ports;
  if (settings.devices.empty()) {
    clock_ = std::make_unique<sim::SteadyClock>();
    simulator_ = std::make_unique<sim::SimPortManager>(*clock_);
    sim::Dispenser& dispenser =
        simulator_->AddDispenser(settings.line, static_cast<uint8_t>(settings.addr));
    if (settings.flow > 0) dispenser.SetFlow(settings.flow);
    ports = simulator_.get();
  } else {
    serial_ = std::make_unique<SerialPortManager>();
    for (const auto& [channel, path] : settings.devices) serial_->Map(channel, path);
    // A line given only its transmit channel receives on the same device.
    const int32_t tx = settings.line, rx = settings.line + 1;
    if (!serial_->HasDevice(rx) && serial_->HasDevice(tx))
      serial_->Map(rx, settings.devices.at(tx));
    ports = serial_.get();
  }
  if (settings.trace || !settings.traceFile.empty()) {
    TraceTo to{settings.trace ? &err : nullptr, nullptr, [this](int32_t channel) {
                 return serial_ ? serial_->PathOf(channel) : std::string("simulator");
               }};
    if (!settings.traceFile.empty()) {
      traceFile_ = std::make_unique<std::ofstream>(settings.traceFile, std::ios::app);
      if (!*traceFile_)
        throw SerialError("cannot open " + settings.traceFile + ": " + std::strerror(errno));
      to.log = traceFile_.get();
    }
    // The driver is given the tracer in place of the manager it wraps, so this must come before
    // NewDriver.
    tracer_ = std::make_unique<TracingPortManager>(*ports, std::move(to));
    ports = tracer_.get();
  }
  // As a host creates it: the driver becomes current, which the dialog's run uses.
  // Bit 7 of the flags selects split nozzles.
  driver_ = NewDriver(settings.split ? 0x80u : 0u, 0, ports);
  Ops().InitLine(*driver_, settings.line);
  for (const auto& [nozzle, price] : settings.prices) SetPrice(nozzle, price);
}

void Session::SetPrice(int32_t nozzle, double price) {
  Ops().SetPrice(*driver_, settings_.line, settings_.addr, nozzle, 0, 0, price);
  // The driver gets the nozzle as given, but the mark goes to the slot worked out from address and
  // nozzle. Slots count from 1, so slot 1 is priced_[0]; one out of range is left unmarked.
  const int32_t slot = commands::SelectedNozzle(settings_.addr, nozzle);
  if (IsPriceSlot(slot)) priced_[slot - 1] = true;
}

// The driver, like every driver, lives until the process ends.
Session::~Session() = default;

sim::Dispenser* Session::Simulated() {
  if (!simulator_) return nullptr;
  return simulator_->LineBus(settings_.line).At(static_cast<uint8_t>(settings_.addr));
}

}  // namespace dravink::cli
