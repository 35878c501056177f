/*
 * Gives the command line its POSIX side: terminal checks, Ctrl-C, threads, redrawn screens and
 * serial ports. Ctrl-C travels through one process-wide flag: the signal handler sets it while an
 * Interrupts object is in place, and code polls it with Interrupted(). Failures to start a thread
 * or load a module leave as HostError, while a missing terminal gives a null screen.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <system_error>
#include <thread>

#include "cli/errors.h"
#include "cli/system/system.h"
#include "ports/posix/serial.h"
#include "ports/posix/serial_port_manager.h"

namespace dravink::cli {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Does nothing but store to the lock-free atomic, since little else is allowed inside a signal
// handler.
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

// Each object keeps the handler it displaced, so nested ones must end in reverse order. The flag
// is shared: a new object clears an interrupt already noted.
Interrupts::Interrupts() {
  const struct sigaction action = Handling(OnInterrupt);
  struct sigaction previous {};
  ::sigaction(SIGINT, &action, &previous);
  old_ = previous.sa_handler;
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
Thread::Thread(std::function<void()> task) {
  try {
    handle_ = std::make_unique<Handle>(Handle{std::thread(std::move(task))});
  } catch (const std::system_error& e) {
    throw HostError(std::string("cannot start a thread: ") + e.what());
  }
}
// Blocks until the task returns, so whatever tells the task to stop must happen before this.
Thread::~Thread() {
  handle_->thread.join();
}

void FineTimerSlack() {
  ports::FineTimerSlack();
}

namespace {

// With escape sequences: each frame goes up over the last one.
class EscapeScreen final : public Screen {
 public:
  EscapeScreen() { std::cout << "\x1b[?25l" << std::flush; }
  ~EscapeScreen() override { std::cout << "\x1b[0m\x1b[?25h" << std::flush; }

  void Draw(const std::vector<std::string>& frame) override {
    std::string text;
    // Every line ends in a newline, leaving the cursor just below the frame: after 3 lines, "3F"
    // goes back to the first. A line that wraps would break this count. The first frame skips it,
    // as terminals take 0 as 1.
    if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "F";
    for (const auto& line : frame) text += line + "\x1b[K\n";
    // After 5 lines, a frame of 3 leaves 2 old ones to erase.
    if (frame.size() < drawn_) text += "\x1b[J";  // no old lines left below it
    std::cout << text << std::flush;
    drawn_ = frame.size();
  }

  TerminalSize Size() override {
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_row, size.ws_col};
  }

 private:
  std::size_t drawn_ = 0;
};

}  // namespace

std::unique_ptr<Screen> OpenScreen() {
  if (!StdoutIsTerminal()) return nullptr;
  return std::make_unique<EscapeScreen>();
}

std::vector<std::string> StartProgram(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::shared_ptr<link::PortManager> OpenDevices(const std::map<int32_t, std::string>& devices) {
  auto ports = std::make_shared<ports::SerialPortManager>();
  for (const auto& [channel, path] : devices) ports->Map(channel, path);
  return ports;
}

std::unique_ptr<Module> LoadModule(const std::string&) {
  throw HostError("--module loads a Dravink.dll, which only the Windows program can");
}

}  // namespace dravink::cli
