// The command-line host's system layer on Windows (cli/system/system.h).
#include <windows.h>

#include <process.h>
#include <shellapi.h>

#include <atomic>
#include <iostream>

#include "cli/errors.h"
#include "cli/module/module_host.h"
#include "cli/system/system.h"
#include "ports/win32/com_port_manager.h"
#include "ports/win32/utf8.h"

namespace dravink::cli {

namespace {

// Atomic because Windows runs the control handler on a thread of its own.
std::atomic<bool> interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
  // FALSE hands close, logoff and shutdown events to the next handler, so they still end the
  // program.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted = true;
  return TRUE;
}

// The mode itself is not used: the call fails for a file or a pipe, and that failure is the
// answer.
bool IsConsole(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

class LoadedDll final : public Module {
 public:
  explicit LoadedDll(const std::string& path) : module_(ports::win32::Utf16(path)) {}
  TVM30& NewDriver(link::PortManager& ports, uint32_t flags) override {
    // Just the split-nozzles bit reaches the module; other flags are dropped here.
    return module_.NewDriver(ports, flags & DRAVINK_FLAG_SPLIT_NOZZLES);
  }
  std::string Identity() const override {
    const std::string version = module_.FileVersion();
    return ports::win32::Utf8(module_.Path()) +
           (version.empty() ? ", no version resource" : ", file version " + version);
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
  // Cleared before the handler goes in, so that a Ctrl-C arriving right after registration is not
  // lost.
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
// The new thread gets a raw pointer to the Handle, so the task is stored before the thread starts,
// and the Handle must stay alive until the thread ends.
Thread::Thread(std::function<void()> task) : handle_(std::make_unique<Handle>()) {
  handle_->task = std::move(task);
  const uintptr_t thread = _beginthreadex(nullptr, 0, &Handle::Run, handle_.get(), 0, nullptr);
  // _beginthreadex reports failure as 0. Throwing here skips the destructor, so nothing waits on a
  // null handle, and handle_ still frees the task.
  if (thread == 0) throw HostError("cannot start a thread");
  handle_->thread = reinterpret_cast<HANDLE>(thread);
}
Thread::~Thread() {
  // The wait comes first: Run is still using the Handle, which is freed once this destructor is
  // done.
  WaitForSingleObject(handle_->thread, INFINITE);
  CloseHandle(handle_->thread);
}

void FineTimerSlack() {}

namespace {

// By the console's own functions, not escape sequences: they work on every
// Windows console, also where virtual-terminal mode is missing.
class ConsoleScreen final : public Screen {
 public:
  ConsoleScreen(HANDLE out, WORD attributes) : out_(out), attributes_(attributes) {
    GetConsoleCursorInfo(out_, &cursor_);
    // The change is made on a copy, so cursor_ keeps the shape and visibility that the destructor
    // restores.
    CONSOLE_CURSOR_INFO hidden = cursor_;
    hidden.bVisible = FALSE;
    SetConsoleCursorInfo(out_, &hidden);
  }
  ~ConsoleScreen() override {
    SetConsoleTextAttribute(out_, attributes_);
    SetConsoleCursorInfo(out_, &cursor_);
  }

  void Draw(const std::vector<std::string>& frame) override {
    // Text still held by std::cout must reach the console before the direct writes below, or it
    // would land inside the frame later.
    std::cout.flush();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out_, &info)) return;
    const auto lines = static_cast<SHORT>(frame.size());
    if (lines > reserved_) {
      // Room below the last frame, made with line ends: the buffer scrolls
      // when it must, and the frame's top moves up with it.
      if (reserved_ > 0) SetConsoleCursorPosition(out_, {0, static_cast<SHORT>(top_ + reserved_)});
      Write(std::string(static_cast<std::size_t>(lines - reserved_), '\n'), attributes_);
      GetConsoleScreenBufferInfo(out_, &info);
      // The cursor now stands just below the reserved rows. With 300 rows in the buffer, the
      // cursor on row 297 and 5 new lines, the buffer scrolls by 3, the cursor ends on row 299 and
      // top_ becomes 294.
      top_ = static_cast<SHORT>(info.dwCursorPosition.Y - lines);
      reserved_ = lines;
    }
    // Runs over the reserved rows, not just the new lines: after a frame of 7, a frame of 5 blanks
    // the last two. reserved_ never shrinks.
    for (SHORT i = 0; i < reserved_; ++i) {
      const COORD start{0, static_cast<SHORT>(top_ + i)};
      SetConsoleCursorPosition(out_, start);
      const DWORD written = i < lines ? WriteColoured(frame[static_cast<std::size_t>(i)]) : 0;
      const auto width = static_cast<DWORD>(info.dwSize.X);
      // Blanks the rest of the row, so that a shorter line leaves no tail of the one before it.
      if (written < width) {
        const COORD rest{static_cast<SHORT>(written), start.Y};
        DWORD done;
        FillConsoleOutputCharacterW(out_, L' ', width - written, rest, &done);
        FillConsoleOutputAttribute(out_, attributes_, width - written, rest, &done);
      }
    }
    // Parks the cursor below the frame, where later output can start without overwriting it.
    SetConsoleCursorPosition(out_, {0, static_cast<SHORT>(top_ + reserved_)});
  }

  TerminalSize Size() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out_, &info)) return {};
    // The window's edges are inclusive, hence the 1: rows 100 to 124 make 25. This is the visible
    // part, not the whole buffer.
    return {info.srWindow.Bottom - info.srWindow.Top + 1,
            info.srWindow.Right - info.srWindow.Left + 1};
  }

 private:
  DWORD Write(const std::string& text, WORD attributes) {
    SetConsoleTextAttribute(out_, attributes);
    const std::wstring wide = ports::win32::Utf16(text);
    // Stays 0 when the write fails; Draw then blanks the row from that column on.
    DWORD written = 0;
    WriteConsoleW(out_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return written;
  }

  // The line's text, its colour codes turned into the console's colours.
  DWORD WriteColoured(const std::string& line) {
    DWORD written = 0;
    WORD attributes = attributes_;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t code = line.find("\x1b[", at);
      // Without a further code, code is npos and substr takes the rest of the line. For
      // "\x1b[31mERR\x1b[0m" the writes are an empty piece, "ERR" in red and an empty piece, so 3
      // is returned: codes take no columns.
      written += Write(line.substr(at, code - at), attributes);
      if (code == std::string::npos) break;
      const std::size_t end = line.find('m', code);
      // A code without its 'm' ends the line; the text from there on is not shown.
      if (end == std::string::npos) break;
      attributes = Colour(line.substr(code + 2, end - code - 2));
      at = end + 1;
    }
    return written;
  }

  WORD Colour(const std::string& code) const {
    // Keeps the console's own background and replaces the text colour: with attributes 0x17, code
    // "31" gives 0x10 | 0x04 | 0x08 = 0x1C. Codes not listed, "0" among them, go back to the
    // console's attributes.
    const WORD background = attributes_ & 0xF0;
    if (code == "31") return background | FOREGROUND_RED | FOREGROUND_INTENSITY;
    if (code == "32") return background | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
    if (code == "33") return background | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
    return attributes_;
  }

  HANDLE out_;
  WORD attributes_;  // the console's, given back at the end
  CONSOLE_CURSOR_INFO cursor_{};
  SHORT top_ = 0, reserved_ = 0;  // the frame's rows in the buffer
};

}  // namespace

std::unique_ptr<Screen> OpenScreen() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Fails when stdout is redirected, and the caller then gets null instead of a screen. On success
  // the current attributes become the ones to restore.
  if (!GetConsoleScreenBufferInfo(out, &info)) return nullptr;
  return std::make_unique<ConsoleScreen>(out, info.wAttributes);
}

// argv comes in the ANSI code page, which cannot hold every path: the wide
// command line can.
std::vector<std::string> StartProgram(int argc, char** argv) {
  // The program's strings are UTF-8, so the console must read and write its bytes as such.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(ports::win32::Utf8(wide[i]));
  // CommandLineToArgvW puts the array and its strings in one block, so a single LocalFree, after
  // the last conversion, releases them all.
  LocalFree(wide);
  return args;
}

std::shared_ptr<link::PortManager> OpenDevices(const std::map<int32_t, std::string>& devices) {
  auto ports = std::make_shared<ports::win32::ComPortManager>();
  for (const auto& [channel, name] : devices) ports->Map(channel, name);
  return ports;
}

std::unique_ptr<Module> LoadModule(const std::string& path) {
  return std::make_unique<LoadedDll>(path);
}

}  // namespace dravink::cli
