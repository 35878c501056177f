// The monitor's taps on Windows: COM ports opened for reading alone.
#include <windows.h>

#include <algorithm>

#include "cli/system/tap.h"
#include "ports/win32/com_port_manager.h"
#include "ports/win32/system_text.h"

namespace dravink::cli {

namespace {

class ComTap final : public Tap {
 public:
  explicit ComTap(HANDLE handle) : handle_(handle) {}
  ~ComTap() override { CloseHandle(handle_); }
  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<Tap> Tap::Open(const std::string& name, std::string& error) {
  const auto path = ports::win32::DevicePath(name);
  if (!path) {
    error = "not a COM port: " + name;
    return nullptr;
  }
  // Read access only: a tap never puts a byte on the line it listens to.
  const HANDLE h = CreateFileW(path->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot open " + name + ": " + ports::win32::SystemText(GetLastError());
    return nullptr;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    error = name + " is not a serial port: " + ports::win32::SystemText(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  ports::win32::LineFormat(dcb, CBR_9600);
  SetCommState(h, &dcb);
  return std::make_unique<ComTap>(h);
}

void WaitTaps(const std::vector<Tap*>& taps, std::vector<TapRead>& reads,
              std::chrono::milliseconds wait) {
  reads.resize(taps.size());
  // In turn, each for its share of the wait: what waits in a port's buffer
  // comes at once, and the driver keeps the bytes that arrive meanwhile.
  const auto share = static_cast<DWORD>(std::max<int64_t>(1, wait.count() / int64_t(taps.size())));
  for (std::size_t i = 0; i < taps.size(); ++i) {
    TapRead& r = reads[i];
    r.kind = TapRead::Kind::kNothing;
    r.count = 0;
    const HANDLE h = static_cast<ComTap*>(taps[i])->Handle();
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = share;
    DWORD n = 0;
    if (!SetCommTimeouts(h, &t) || !ReadFile(h, r.bytes, sizeof r.bytes, &n, nullptr)) {
      r.kind = TapRead::Kind::kGone;
      r.reason = "error " + std::to_string(GetLastError());
      continue;
    }
    if (n > 0) {
      r.kind = TapRead::Kind::kBytes;
      r.count = n;
      continue;
    }
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat)) {  // a removed adapter reads as empty
      r.kind = TapRead::Kind::kGone;
      r.reason = "the port is gone";
    }
  }
}

}  // namespace dravink::cli
