#include <windows.h>

#include <algorithm>

#include "platform/line_lock.h"
#include "ports/line.h"
#include "ports/win32/com_port_manager.h"
#include "ports/win32/system_text.h"

namespace dravink::ports {

namespace {

using win32::SystemText;

// Standard input, a console or a pipe, read by a thread of its own: neither
// waits together with a COM port's ReadFile.
struct ConsoleFeed {
  platform::Mutex lock;
  std::string typed;
  bool open = true;
  HANDLE input = INVALID_HANDLE_VALUE;

  static DWORD WINAPI Run(void* self) {
    auto* feed = static_cast<ConsoleFeed*>(self);
    for (;;) {
      char text[512];
      DWORD n = 0;
      const bool read = ReadFile(feed->input, text, sizeof text, &n, nullptr);
      platform::MutexGuard held(feed->lock);
      if (!read || n == 0) {
        feed->open = false;
        return 0;
      }
      for (DWORD i = 0; i < n; ++i)
        if (text[i] != '\r') feed->typed += text[i];
    }
  }

  // Leaked on purpose: the thread may still be in ReadFile when main returns.
  static ConsoleFeed* Start() {
    auto* feed = new ConsoleFeed;
    feed->input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE thread = feed->input == INVALID_HANDLE_VALUE || feed->input == nullptr
                        ? nullptr
                        : CreateThread(nullptr, 0, &Run, feed, 0, nullptr);
    if (thread)
      CloseHandle(thread);
    else
      feed->open = false;
    return feed;
  }

  std::string Take() {
    platform::MutexGuard held(lock);
    std::string taken;
    taken.swap(typed);
    return taken;
  }
};

class ComLine final : public Line {
 public:
  explicit ComLine(HANDLE port) : port_(port) {}
  ~ComLine() override { CloseHandle(port_); }

  void Read(LineEvents& events, std::chrono::milliseconds wait) {
    if (!Timeouts(static_cast<DWORD>(std::max<int64_t>(wait.count(), 1)))) {
      events.device = LineEvents::Device::kFailed;
      events.reason = SystemText(GetLastError());
      return;
    }
    DWORD n = 0;
    if (!ReadFile(port_, events.bytes, static_cast<DWORD>(sizeof events.bytes), &n, nullptr)) {
      const DWORD error = GetLastError();
      // A removed adapter's port answers so.
      const bool gone = error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND ||
                        error == ERROR_OPERATION_ABORTED || error == ERROR_GEN_FAILURE;
      events.device = gone ? LineEvents::Device::kHungUp : LineEvents::Device::kFailed;
      events.reason = SystemText(error);
    } else if (n > 0) {
      events.device = LineEvents::Device::kBytes;
      events.count = n;
    } else {
      // Nothing in time, or a port that is gone: an empty read tells them
      // apart only through the port's state (Wine: a pty whose peer closed).
      if (win32::Gone(port_)) events.device = LineEvents::Device::kHungUp;
    }
  }

  bool Write(const uint8_t* bytes, std::size_t length) override {
    while (length > 0) {
      DWORD n = 0;
      if (!WriteFile(port_, bytes, static_cast<DWORD>(length), &n, nullptr) || n == 0) return false;
      bytes += n;
      length -= n;
    }
    return true;
  }

 private:
  // A read returns at once with the bytes that are there, else with the
  // first to come, else at wait: the console and auto mode keep running.
  bool Timeouts(DWORD wait) {
    if (wait == wait_) return true;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = wait;
    t.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(port_, &t)) return false;
    wait_ = wait;
    return true;
  }

  HANDLE port_;
  DWORD wait_ = 0;
};

}  // namespace

// A COM port holds itself: opened without sharing, it is one program's.
class DeviceHold {};

DeviceClaim::DeviceClaim() = default;
DeviceClaim::~DeviceClaim() = default;

bool DeviceClaim::Take(const std::string&, std::string&) {
  return true;
}

void DeviceClaim::Exclude() {}

// Each port in turn, with its share of the wait.
std::string Wait(const std::vector<Line*>& lines, std::vector<LineEvents>& events,
                 std::chrono::nanoseconds wait) {
  static ConsoleFeed* const console = ConsoleFeed::Start();
  events.assign(lines.size(), LineEvents{});
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
  const auto share = lines.empty() ? ms : ms / static_cast<int64_t>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    static_cast<ComLine*>(lines[i])->Read(events[i], share);
  return console->Take();
}

std::unique_ptr<Line> Line::Open(std::string& device, bool ownPty, std::string& error) {
  if (ownPty) {
    error = "--pty: no pseudo-terminals on Windows";
    return nullptr;
  }
  const auto path = win32::DevicePath(device);
  if (!path) {
    error = device + ": not a COM port (COM5, com12, \\\\.\\COM12)";
    return nullptr;
  }
  HANDLE port = win32::OpenAlone(*path);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    error = device + (win32::HeldElsewhere(e) ? ": busy, another program has it open"
                                              : ": " + SystemText(e));
    return nullptr;
  }
  if (win32::SetUpLine(port, CBR_9600) != win32::LineSetUp::kDone) {
    error = device + ": cannot set 9600 8N1 raw: " + SystemText(GetLastError());
    CloseHandle(port);
    return nullptr;
  }
  PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return std::make_unique<ComLine>(port);
}

}  // namespace dravink::ports
