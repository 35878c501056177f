#include "ports/win32/com_port_manager.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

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

struct ComDevice {
  HANDLE handle = INVALID_HANDLE_VALUE;
  platform::LineLock io;  // one exchange at a time on a port
  // The timeouts last set, under io: under Wine each SetCommTimeouts is a
  // request to its server, so a port's are set only when they change (a
  // state exchange's come out the same to the millisecond every time).
  std::optional<COMMTIMEOUTS> timeouts;
  ~ComDevice() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  // The timeouts of the last call with read's or write's fields changed.
  COMMTIMEOUTS Current() const { return timeouts.value_or(COMMTIMEOUTS{}); }
  bool Set(COMMTIMEOUTS t) {
    if (timeouts && std::memcmp(&*timeouts, &t, sizeof t) == 0) return true;
    timeouts.reset();
    if (!SetCommTimeouts(handle, &t)) return false;
    timeouts = t;
    return true;
  }
};

ComPortManager::ComPortManager() : ComPortManager(Options{}) {}
ComPortManager::ComPortManager(Options options) : ChannelBook(options) {}
ComPortManager::~ComPortManager() = default;

void ComPortManager::Map(int32_t channel, std::string_view name) {
  auto path = DevicePath(name);
  if (!path) throw SerialError("not a COM port: " + std::string(name));
  platform::LineLockGuard held(lock_);
  At(channel).path = std::move(*path);
}

void ComPortManager::OpenPort(int32_t channel, int32_t, int32_t speed, int32_t, int32_t, int32_t) {
  platform::LineLockGuard held(lock_);
  Channel& ch = At(channel);
  if (ch.path.empty()) throw SerialError("no device for channel " + std::to_string(channel));
  const std::string name = Utf8(ch.path);
  if (devices_.count(ch.path)) {  // both channels of a line on one port
    ch.opened = true;
    return;
  }
  auto device = std::make_shared<ComDevice>();
  device->handle = CreateFileW(ch.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (device->handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Windows answers a port open elsewhere with access denied, Wine with a
    // sharing violation.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
      throw DeviceBusy(name + ": device busy (another program has it open)");
    throw SerialError("cannot open " + name + ": " + SystemText(error));
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!SetupComm(device->handle, 1024, 1024) || !GetCommState(device->handle, &dcb))
    throw SerialError(name + " is not a serial port: " + SystemText(GetLastError()));
  LineFormat(dcb, static_cast<DWORD>(speed > 0 ? speed : CBR_9600));
  // Held on, not handshaking: line converters take their power from them.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  if (!SetCommState(device->handle, &dcb))
    throw SerialError("cannot set up " + name + ": " + SystemText(GetLastError()));
  PurgeComm(device->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  devices_[ch.path] = std::move(device);
  ch.opened = true;
}

std::shared_ptr<ComDevice> ComPortManager::Reopened(int32_t channel, int32_t rx) {
  link::ReopenHandler reopen;
  {
    platform::LineLockGuard held(lock_);
    if (!At(channel).opened) return nullptr;
    reopen = At(rx).reopen;
  }
  if (!Reopen(reopen, rx)) return nullptr;  // still gone: this transfer reports it
  return DeviceOf(channel);
}

namespace {

enum class Io { kDone, kTimeout, kError };

Io WriteAll(ComDevice& port, const uint8_t* bytes, DWORD length, Clock::time_point deadline) {
  for (DWORD sent = 0; sent < length;) {
    COMMTIMEOUTS t = port.Current();
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = MillisLeft(deadline);
    DWORD n = 0;
    if (!port.Set(t) || !WriteFile(port.handle, bytes + sent, length - sent, &n, nullptr))
      return Io::kError;
    if (n == 0) return Io::kTimeout;
    sent += n;
  }
  return Io::kDone;
}

// Reads up to length bytes until deadline; got says how many came.
Io ReadUpTo(ComDevice& port, uint8_t* bytes, DWORD length, Clock::time_point deadline, DWORD& got) {
  got = 0;
  while (got < length) {
    if (Clock::now() >= deadline) return Io::kTimeout;
    // A total timeout only: ReadFile returns with all bytes or at the deadline.
    COMMTIMEOUTS t = port.Current();
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = MillisLeft(deadline);
    DWORD n = 0;
    if (!port.Set(t) || !ReadFile(port.handle, bytes + got, length - got, &n, nullptr))
      return Io::kError;
    if (n == 0) {
      // Nothing until the deadline, or a port that is gone: a removed
      // adapter (or a hung-up pseudo-terminal under Wine) reads as empty,
      // and only the port's state tells.
      DWORD errors = 0;
      COMSTAT stat{};
      return ClearCommError(port.handle, &errors, &stat) ? Io::kTimeout : Io::kError;
    }
    got += n;
  }
  return Io::kDone;
}

}  // namespace

int32_t ComPortManager::Transfer(const link::TransferRequest* requests, int32_t count) {
  const auto [rx, tx] = Unpack(requests, count);
  auto out = DeviceOf(tx.channel);
  if (!out) out = Reopened(tx.channel, rx.channel);
  auto in = DeviceOf(rx.channel);
  if (!in) in = Reopened(rx.channel, rx.channel);
  if (!out || !in) {
    platform::LineLockGuard held(lock_);
    const bool vanished = At(tx.channel).opened && At(rx.channel).opened;
    const int32_t error = vanished ? kErrorDevice : kErrorNotOpen;
    Store(rx.channel, link::kStatusError, error);
    return error;
  }

  Io wrote, read = Io::kError;
  DWORD got = 0;
  DWORD failure = 0;  // of a failed read or write
  {
    // Always the lower address first, so that two lines never deadlock.
    ComDevice* first = std::min(out.get(), in.get());
    ComDevice* second = std::max(out.get(), in.get());
    platform::LineLockGuard one(first->io);
    std::optional<platform::LineLockGuard> two;
    if (second != first) two.emplace(second->io);
    // A late reply to an earlier request is not this one's: kept if that
    // request is owed one, and purged.
    if (Owed(rx.channel)) Keep(*in, rx.channel, Clock::now(), SIZE_MAX);
    PurgeComm(in->handle, PURGE_RXCLEAR);
    const auto start = Clock::now();
    wrote = WriteAll(*out, tx.frame, tx.frameLength, SendDeadline(start, tx));
    if (wrote == Io::kDone) {
      const auto deadline = ReplyDeadline(start, tx, rx);
      read = ReadOwnReply(tx, rx, got,
                          [&] { return ReadUpTo(*in, rx.buffer, rx.replyLength, deadline, got); });
    }
    failure = GetLastError();
  }

  if (wrote == Io::kError || read == Io::kError) {
    // Gone (unplugged, driver stopped): closed now, opened again next time.
    Store(rx.channel, link::kStatusError, kErrorDevice);
    std::string name;
    {
      platform::LineLockGuard held(lock_);
      name = Utf8(At(wrote == Io::kError ? tx.channel : rx.channel).path);
    }
    Note(rx.channel, name + ": " + SystemText(failure));
    Forget(tx.channel, rx.channel);
    return kErrorDevice;
  }
  Settle(rx, got);
  Judge(rx, got);
  return 0;
}

void ComPortManager::Keep(ComDevice& port, int32_t rx, Clock::time_point until, std::size_t want) {
  uint8_t bytes[256];
  for (std::size_t kept = 0; kept < want;) {
    // What is waiting at once; then, until until, what comes.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    const auto room = static_cast<DWORD>(std::min(want - kept, sizeof bytes));
    DWORD got = 0;
    if (!port.Set(t) || !ReadFile(port.handle, bytes, room, &got, nullptr)) return;
    if (got == 0 && (Clock::now() >= until || ReadUpTo(port, bytes, 1, until, got) != Io::kDone))
      return;
    KeepLate(rx, bytes, got);
    kept += got;
  }
}

std::vector<uint8_t> ComPortManager::TakeLate(int32_t channel, std::chrono::milliseconds listen) {
  if (const uint8_t owed = Owed(channel)) {
    if (const auto in = DeviceOf(channel)) {
      platform::LineLockGuard io(in->io);
      Keep(*in, channel, Clock::now() + listen, owed);
    }
  }
  return TakeKept(channel);
}

}  // namespace dravink::ports::win32
