// What the command-line host needs from the system it runs on, so that the
// commands are written once: terminals, Ctrl-C, the command line, the
// console, the serial devices and a loaded module. cli/system/system_posix.cpp on
// Linux, cli/system/system_win32.cpp on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/vm30.h"
#include "link/port_manager.h"

namespace dravink::cli {

#ifdef _WIN32
inline constexpr bool kLoadsModules = true;
#else
inline constexpr bool kLoadsModules = false;
#endif

bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

// While one lives, Ctrl-C sets Interrupted() instead of ending the program.
class Interrupts {
 public:
  Interrupts();  // clears Interrupted()
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

 private:
  void (*old_)(int) = nullptr;
};
bool Interrupted();

// A task on a thread of its own, joined when this is destroyed. The task
// must not throw. (MinGW's default runtime has no std::thread.)
class Thread {
 public:
  explicit Thread(std::function<void()> task);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Asks that the calling thread's sleeps end as close to their time as the
// system can: on Linux 1 ns of timer slack (PR_SET_TIMERSLACK) instead of
// the 50 µs a thread starts with, which a poll pays on each of its sleeps.
// Nothing elsewhere.
void FineTimerSlack();

// A terminal's size; zeros when unknown.
struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

// Standard output as a terminal that a table is redrawn on in place. A
// frame's lines may hold the colour codes ESC [ 31 m (red), 32 (green),
// 33 (yellow) and 0 (as before).
class Screen {
 public:
  virtual ~Screen() = default;  // gives back the cursor and the colours
  // Over the frame drawn before, so that nothing scrolls; the cursor stays
  // below it.
  virtual void Draw(const std::vector<std::string>& frame) = 0;
  virtual TerminalSize Size() = 0;
};
// Null when standard output is no terminal that can (a file, a pipe).
std::unique_ptr<Screen> OpenScreen();

// The program's arguments in UTF-8, and its console set to show UTF-8.
std::vector<std::string> StartProgram(int argc, char** argv);

// A port manager over the serial devices of devices (channel → name);
// raises ports::SerialError for a name that is none. Shared: it deletes itself as
// its own type.
std::shared_ptr<link::PortManager> OpenDevices(const std::map<int32_t, std::string>& devices);

// A Dravink.dll loaded for its drivers, which live as long as it does.
class Module {
 public:
  virtual ~Module() = default;
  // flags: bit 7 selects split nozzles, as the core's factories take them.
  virtual TVM30& NewDriver(link::PortManager& ports, uint32_t flags) = 0;
  // Which file was loaded: "C:\Station\Dravink.dll, file version 1.0.0.26".
  virtual std::string Identity() const = 0;
};
// path in UTF-8; raises HostError (always where kLoadsModules is false).
std::unique_ptr<Module> LoadModule(const std::string& path);

}  // namespace dravink::cli
