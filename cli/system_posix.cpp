#include <unistd.h>

#include <atomic>
#include <csignal>

#include "cli/errors.h"
#include "cli/serial_port_manager.h"
#include "cli/system.h"

namespace dravink::cli {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) {
  interrupted = true;
  std::signal(SIGINT, OnInterrupt);  // where a handler is reset after each signal
}

}  // namespace

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO);
}
bool StdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO);
}

// The C signal function: BSD semantics on glibc, so a shell's read goes on.
Interrupts::Interrupts() : old_(std::signal(SIGINT, OnInterrupt)) {
  interrupted = false;
}
Interrupts::~Interrupts() {
  std::signal(SIGINT, old_);
}
bool Interrupted() {
  return interrupted;
}

std::vector<std::string> StartProgram(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::shared_ptr<link::PortManager> OpenDevices(const std::map<int32_t, std::string>& devices) {
  auto ports = std::make_shared<SerialPortManager>();
  for (const auto& [channel, path] : devices) ports->Map(channel, path);
  return ports;
}

std::unique_ptr<Module> LoadModule(const std::string&) {
  throw HostError("--module loads a Dravink.dll, which only the Windows program can");
}

}  // namespace dravink::cli
