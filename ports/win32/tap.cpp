// The monitor's taps on Windows: COM ports opened for reading alone.
#include <windows.h>

#include <chrono>
#include <string>

#include "ports/tap.h"
#include "ports/win32/com_port_manager.h"
#include "ports/win32/system_text.h"

namespace dravink::ports {

namespace {

class ComTap final : public Tap {
 public:
  explicit ComTap(HANDLE handle) : handle_(handle), timer_(HighResolutionTimer()) {}
  ~ComTap() override {
    if (timer_ != nullptr) CloseHandle(timer_);
    CloseHandle(handle_);
  }
  HANDLE Handle() const { return handle_; }

  // A millisecond's pause between looks at the taps: on a high-resolution
  // timer where the system has one, since Sleep(1) waits out a whole tick
  // of the system's timer (15.6 ms by default).
  void Pause() const {
    LARGE_INTEGER due;
    due.QuadPart = -10'000;  // 1 ms, relative
    if (timer_ == nullptr || !SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) ||
        WaitForSingleObject(timer_, INFINITE) != WAIT_OBJECT_0)
      Sleep(1);
  }

 private:
  static HANDLE HighResolutionTimer() {
    using Maker = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);
    constexpr DWORD kHighResolution = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto make = kernel == nullptr ? nullptr
                                        : reinterpret_cast<Maker>(reinterpret_cast<void*>(
                                              GetProcAddress(kernel, "CreateWaitableTimerExW")));
    return make == nullptr ? nullptr : make(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
  }

  HANDLE handle_;
  HANDLE timer_;
};

}  // namespace

std::unique_ptr<Tap> Tap::Open(const std::string& name, std::string& error) {
  const auto path = win32::DevicePath(name);
  if (!path) {
    error = "not a COM port: " + name;
    return nullptr;
  }
  // Read access only: a tap never puts a byte on the line it listens to.
  const HANDLE h = win32::OpenAlone(*path, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot open " + name + ": " + win32::SystemText(GetLastError());
    return nullptr;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    error = name + " is not a serial port: " + win32::SystemText(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  win32::LineFormat(dcb, CBR_9600);
  SetCommState(h, &dcb);
  // A read returns at once with what has come: each byte is stamped when it
  // is read, so the tap is read as often as it is waited on. (A total
  // timeout with MAXDWORD intervals, which Windows ends at the first byte,
  // Wine waits out whole: a reply and the next request then read as one.)
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  if (!SetCommTimeouts(h, &t)) {
    error = "cannot set up " + name + ": " + win32::SystemText(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  // What waited before the tap opened has no time of its own.
  PurgeComm(h, PURGE_RXCLEAR);
  return std::make_unique<ComTap>(h);
}

void WaitTaps(const std::vector<Tap*>& taps, std::vector<TapRead>& reads,
              std::chrono::milliseconds wait) {
  reads.resize(taps.size());
  // Every tap looked at each millisecond until one has bytes (or is gone);
  // then each read in turn, so that every tap's bytes reach as late as the
  // ones before.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    bool heard = false;
    for (std::size_t i = 0; i < taps.size(); ++i) {
      TapRead& r = reads[i];
      r.kind = TapRead::Kind::kNothing;
      r.count = 0;
      const HANDLE h = static_cast<ComTap*>(taps[i])->Handle();
      DWORD n = 0;
      if (!ReadFile(h, r.bytes, sizeof r.bytes, &n, nullptr)) {
        r.kind = TapRead::Kind::kGone;
        r.reason = "error " + std::to_string(GetLastError());
      } else if (n > 0) {
        r.kind = TapRead::Kind::kBytes;
        r.count = n;
      } else {
        if (win32::Gone(h)) {
          r.kind = TapRead::Kind::kGone;
          r.reason = "the port is gone";
        }
      }
      heard = heard || r.kind != TapRead::Kind::kNothing;
    }
    if (heard || std::chrono::steady_clock::now() >= deadline) return;
    static_cast<ComTap*>(taps.front())->Pause();
  }
}

}  // namespace dravink::ports
