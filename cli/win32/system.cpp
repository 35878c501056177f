// The command-line host's system layer on Windows (cli/system.h).
#include <windows.h>

#include <process.h>
#include <shellapi.h>

#include <atomic>

#include "cli/errors.h"
#include "cli/system.h"
#include "cli/win32/com_port_manager.h"
#include "cli/win32/module_host.h"
#include "cli/win32/utf8.h"

namespace dravink::cli {

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
  // Only Ctrl-C and Ctrl-Break are taken. Returning FALSE for the others leaves closing the
  // console to the default handler.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted = true;
  return TRUE;
}

bool IsConsole(DWORD which) {
  // Filled in but not read: whether the call succeeds tells a console from a file or a pipe.
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

class LoadedDll final : public Module {
 public:
  explicit LoadedDll(const std::string& path) : module_(win32::Utf16(path)) {}
  TVM30& NewDriver(link::PortManager& ports, uint32_t flags) override {
    // Masks the flags down to the one that is passed on to the module.
    return module_.NewDriver(ports, flags & DRAVINK_FLAG_SPLIT_NOZZLES);
  }

 private:
  win32::LoadedModule module_;
};

}  // namespace

bool StdinIsTerminal() {
  return IsConsole(STD_INPUT_HANDLE);
}
bool StdoutIsTerminal() {
  return IsConsole(STD_OUTPUT_HANDLE);
}
bool StderrIsTerminal() {
  return IsConsole(STD_ERROR_HANDLE);
}

Interrupts::Interrupts() {
  // Resetting after the registration could wipe out a Ctrl-C that had just come in.
  interrupted = false;
  SetConsoleCtrlHandler(OnControl, TRUE);
}
Interrupts::~Interrupts() {
  SetConsoleCtrlHandler(OnControl, FALSE);
}
bool Interrupted() {
  return interrupted;
}

// _beginthreadex rather than CreateThread: the task uses the C runtime.
struct Thread::Handle {
  std::function<void()> task;
  HANDLE thread = nullptr;
  static unsigned __stdcall Run(void* self) {
    static_cast<Handle*>(self)->task();
    return 0;
  }
};
Thread::Thread(std::function<void()> task) : handle_(std::make_unique<Handle>()) {
  // Must precede _beginthreadex: Run may call the task before that call has even returned.
  handle_->task = std::move(task);
  const uintptr_t thread = _beginthreadex(nullptr, 0, &Handle::Run, handle_.get(), 0, nullptr);
  if (thread == 0) throw HostError("cannot start a thread");
  handle_->thread = reinterpret_cast<HANDLE>(thread);
}
Thread::~Thread() {
  // Run reads the task out of the Handle, so the thread has to end before the Handle is freed.
  WaitForSingleObject(handle_->thread, INFINITE);
  CloseHandle(handle_->thread);
}

bool StdoutTakesEscapes() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (!GetConsoleMode(out, &mode)) return false;
  // Escape sequences count as usable if the mode is already on or can be turned on now; a console
  // that refuses the mode gives false. The mode is not switched back here.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

TerminalSize StdoutSize() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return {};
  // Both edges belong to the window, so columns 0 to 79 are 80 wide.
  return {info.srWindow.Bottom - info.srWindow.Top + 1,
          info.srWindow.Right - info.srWindow.Left + 1};
}

// argv comes in the ANSI code page, which cannot hold every path: the wide
// command line can.
std::vector<std::string> StartProgram(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the split fails, the narrow arguments are used as they came.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(win32::Utf8(wide[i]));
  // Frees the array and the strings in it together, so it has to follow the loop.
  LocalFree(wide);
  return args;
}

std::shared_ptr<link::PortManager> OpenDevices(const std::map<int32_t, std::string>& devices) {
  auto ports = std::make_shared<win32::ComPortManager>();
  for (const auto& [channel, name] : devices) ports->Map(channel, name);
  return ports;
}

std::unique_ptr<Module> LoadModule(const std::string& path) {
  return std::make_unique<LoadedDll>(path);
}

}  // namespace dravink::cli
