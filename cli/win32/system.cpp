// The command-line host's system layer on Windows (cli/system.h).
#include <windows.h>

#include <shellapi.h>

#include <atomic>

#include "cli/system.h"
#include "cli/win32/com_port_manager.h"
#include "cli/win32/module_host.h"
#include "cli/win32/utf8.h"

namespace dravink::cli {

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted = true;
  return TRUE;
}

bool IsConsole(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

class LoadedDll final : public Module {
 public:
  explicit LoadedDll(const std::string& path) : module_(win32::Utf16(path)) {}
  TVM30& NewDriver(link::PortManager& ports, uint32_t flags) override {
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
  interrupted = false;
  SetConsoleCtrlHandler(OnControl, TRUE);
}
Interrupts::~Interrupts() {
  SetConsoleCtrlHandler(OnControl, FALSE);
}
bool Interrupted() {
  return interrupted;
}

// argv comes in the ANSI code page, which cannot hold every path: the wide
// command line can.
std::vector<std::string> StartProgram(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(win32::Utf8(wide[i]));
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
