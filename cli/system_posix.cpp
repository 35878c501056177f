/*
 * Answers the host's questions about its terminal and supplies Ctrl-C handling, threads, serial
 * devices and start-up arguments on POSIX. An Interrupts object installs a SIGINT handler for its
 * lifetime; the handler sets one atomic flag, and code that polls Interrupted() decides when to
 * stop. Threads are joined when their object is destroyed, and OpenDevices returns a port manager
 * with each given channel mapped to its path.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "cli/errors.h"
#include "cli/serial_port_manager.h"
#include "cli/system.h"

namespace dravink::cli {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) {
  interrupted = true;
}

// SA_RESTART said outright: a shell blocked in its read goes on reading
// after Ctrl-C (signal()'s flags differ between C libraries and sanitizers).
struct sigaction Handling(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return action;
}

}  // namespace

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO);
}
bool StdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO);
}
bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO);
}

Interrupts::Interrupts() {
  const struct sigaction action = Handling(OnInterrupt);
  struct sigaction previous {};
  ::sigaction(SIGINT, &action, &previous);
  // Saved for the destructor, which puts it back under Handling's own mask and flags.
  old_ = previous.sa_handler;
  // The flag outlives each object, so an old Ctrl-C is cleared here.
  interrupted = false;
}
Interrupts::~Interrupts() {
  const struct sigaction action = Handling(old_);
  ::sigaction(SIGINT, &action, nullptr);
}
bool Interrupted() {
  return interrupted;
}

struct Thread::Handle {
  std::thread thread;
};
Thread::Thread(std::function<void()> task)
    : handle_(std::make_unique<Handle>(Handle{std::thread(std::move(task))})) {}
// Waits for the task without a time limit: whatever makes it finish must happen before this.
Thread::~Thread() {
  handle_->thread.join();
}

bool StdoutTakesEscapes() {
  return StdoutIsTerminal();
}

TerminalSize StdoutSize() {
  struct winsize size {};
  // Fails when stdout is not a terminal; the caller then gets a default TerminalSize.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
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
