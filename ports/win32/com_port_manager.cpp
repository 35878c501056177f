#include "ports/win32/com_port_manager.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "ports/win32/system_text.h"
#include "ports/win32/utf8.h"

namespace dravink::ports::win32 {

namespace {

using Clock = std::chrono::steady_clock;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// Whole milliseconds left until deadline, at least 1: COMMTIMEOUTS of all
// zeros would mean "wait for ever".
DWORD MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<DWORD>(std::max<int64_t>(left.count(), 1));
}

// "COMn" in any case → "\\.\COMn".
std::optional<std::wstring> ComPort(std::string_view name) {
  if (name.size() <= 3 || !EqualNoCase(name.substr(0, 3), "COM") ||
      name.find_first_not_of("0123456789", 3) != std::string_view::npos)
    return std::nullopt;
  return Utf16("\\\\.\\COM") + Utf16(name.substr(3));
}

}  // namespace

void LineFormat(DCB& dcb, DWORD speed) {
  dcb.BaudRate = speed;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fAbortOnError = FALSE;
}

HANDLE OpenAlone(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool HeldElsewhere(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

bool Gone(HANDLE port) {
  DWORD errors = 0;
  COMSTAT stat{};
  return !ClearCommError(port, &errors, &stat);
}

LineSetUp SetUpLine(HANDLE port, DWORD speed) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!SetupComm(port, 1024, 1024) || !GetCommState(port, &dcb)) return LineSetUp::kNotSerial;
  LineFormat(dcb, speed);
  // Held on, not handshaking: line converters take their power from them.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  return SetCommState(port, &dcb) ? LineSetUp::kDone : LineSetUp::kNotSet;
}

std::optional<std::wstring> DevicePath(std::string_view name) {
  if (auto port = ComPort(name)) return port;
  constexpr std::string_view kDevices = "\\\\.\\";
  if (name.substr(0, kDevices.size()) != kDevices) return std::nullopt;
  const std::string_view own = name.substr(kDevices.size());
  if (auto port = ComPort(own)) return port;
  // "\\.\COM1a" is a mistyped port rather than a driver's name.
  if (own.empty() || EqualNoCase(own.substr(0, 3), "COM")) return std::nullopt;
  return Utf16(name);
}

// An open port: the book's Device over a handle.
struct ComDevice {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
  DWORD error = 0;     // of the last failed read or write
  platform::Mutex io;  // one exchange at a time on a port
  // The timeouts last set, under io: under Wine each SetCommTimeouts is a
  // request to its server, so a port's are set only when they change (a
  // state exchange's come out the same to the millisecond every time).
  std::optional<COMMTIMEOUTS> timeouts;
  // Opened again at the next transfer: the failure then tells the port's own
  // error ("\\.\COM8: …"), not that of an open tried while it was away.
  static constexpr bool kReopenAtOnce = false;

  ~ComDevice() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  static std::shared_ptr<ComDevice> Open(const std::wstring& path, int32_t speed);
  // A COM port has one name.
  bool NamedBy(const std::wstring& name) const { return name == path; }
  Io Write(const uint8_t* bytes, std::size_t length, Clock::time_point deadline);
  Io Read(uint8_t* bytes, std::size_t length, Clock::time_point deadline, std::size_t& got);
  void Purge() { PurgeComm(handle, PURGE_RXCLEAR); }
  std::string Failure(const std::wstring& name) const {
    return Utf8(name) + ": " + SystemText(error);
  }

 private:
  // The timeouts of the last call with read's or write's fields changed.
  COMMTIMEOUTS Current() const { return timeouts.value_or(COMMTIMEOUTS{}); }
  bool Set(COMMTIMEOUTS t) {
    if (timeouts && std::memcmp(&*timeouts, &t, sizeof t) == 0) return true;
    timeouts.reset();
    if (!SetCommTimeouts(handle, &t)) return false;
    timeouts = t;
    return true;
  }
  Io Failed() {
    error = GetLastError();
    return Io::kError;
  }
};
static_assert(BookDevice<ComDevice, std::wstring>);

std::shared_ptr<ComDevice> ComDevice::Open(const std::wstring& path, int32_t speed) {
  const std::string name = Utf8(path);
  auto device = std::make_shared<ComDevice>();
  device->path = path;
  device->handle = OpenAlone(path);
  if (device->handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (HeldElsewhere(error))
      throw DeviceBusy(name + ": device busy (another program has it open)");
    throw SerialError("cannot open " + name + ": " + SystemText(error));
  }
  switch (SetUpLine(device->handle, static_cast<DWORD>(speed > 0 ? speed : CBR_9600))) {
    case LineSetUp::kDone:
      break;
    case LineSetUp::kNotSerial:
      throw SerialError(name + " is not a serial port: " + SystemText(GetLastError()));
    case LineSetUp::kNotSet:
      throw SerialError("cannot set up " + name + ": " + SystemText(GetLastError()));
  }
  PurgeComm(device->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return device;
}

Io ComDevice::Write(const uint8_t* bytes, std::size_t length, Clock::time_point deadline) {
  const auto total = static_cast<DWORD>(length);
  for (DWORD sent = 0; sent < total;) {
    COMMTIMEOUTS t = Current();
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = MillisLeft(deadline);
    DWORD n = 0;
    if (!Set(t) || !WriteFile(handle, bytes + sent, total - sent, &n, nullptr)) return Failed();
    if (n == 0) return Io::kTimeout;
    sent += n;
  }
  return Io::kDone;
}

Io ComDevice::Read(uint8_t* bytes, std::size_t length, Clock::time_point deadline,
                   std::size_t& got) {
  got = 0;
  while (got < length) {
    COMMTIMEOUTS t = Current();
    const bool past = Clock::now() >= deadline;
    if (past) {
      // What is waiting, at once.
      t.ReadIntervalTimeout = MAXDWORD;
      t.ReadTotalTimeoutMultiplier = 0;
      t.ReadTotalTimeoutConstant = 0;
    } else {
      // A total timeout only: ReadFile returns with all bytes or at the deadline.
      t.ReadIntervalTimeout = 0;
      t.ReadTotalTimeoutMultiplier = 0;
      t.ReadTotalTimeoutConstant = MillisLeft(deadline);
    }
    DWORD n = 0;
    if (!Set(t) || !ReadFile(handle, bytes + got, static_cast<DWORD>(length - got), &n, nullptr))
      return Failed();
    if (n == 0) {
      if (past) return Io::kTimeout;
      // Nothing until the deadline, or a port that is gone.
      return Gone(handle) ? Failed() : Io::kTimeout;
    }
    got += n;
  }
  return Io::kDone;
}

ComPortManager::ComPortManager() : ComPortManager(Options{}) {}
ComPortManager::ComPortManager(Options options) : ChannelBook(options) {}
ComPortManager::~ComPortManager() = default;

void ComPortManager::Map(int32_t channel, std::string_view name) {
  auto path = DevicePath(name);
  if (!path) throw SerialError("not a COM port: " + std::string(name));
  platform::MutexGuard held(lock_);
  At(channel).path = std::move(*path);
}

void ComPortManager::OpenPort(int32_t channel, int32_t, int32_t speed, int32_t, int32_t, int32_t) {
  platform::MutexGuard held(lock_);
  Channel& ch = At(channel);
  if (ch.path.empty()) throw SerialError("no device for channel " + std::to_string(channel));
  OpenDevice(ch.path, speed);
  ch.opened = true;
  ch.speed = speed;
}

int32_t ComPortManager::Transfer(const link::TransferRequest* requests, int32_t count) {
  return Exchange(requests, count);
}

std::vector<uint8_t> ComPortManager::TakeLate(int32_t channel, std::chrono::milliseconds listen) {
  return Listen(channel, listen);
}

}  // namespace dravink::ports::win32
