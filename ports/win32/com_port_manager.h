// A port manager over Windows COM ports, for the command-line host on
// Windows: the same rules as the termios one, kept in ports/channel_book.h —
// channel → device, what MakeRequest packs, statuses, error codes, the
// validator, the reply deadline — over CreateFileW, DCB and COMMTIMEOUTS.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line_lock.h"
#include "ports/channel_book.h"
#include "ports/errors.h"

namespace dravink::ports::win32 {

// "COM5", "com12" and "\\.\COM12" → "\\.\COM12"; any other "\\.\name" as it
// is (virtual port drivers name their ports freely) but for a mistyped COM
// name ("\\.\COM1a"); nothing for the rest.
std::optional<std::wstring> DevicePath(std::string_view name);

// The line's format on dcb: speed, 8 data bits, no parity, one stop bit,
// binary, no flow control of either kind.
void LineFormat(DCB& dcb, DWORD speed);

// Opens the port at path with access and no sharing: a COM port is one
// program's. INVALID_HANDLE_VALUE with the reason in GetLastError.
HANDLE OpenAlone(const std::wstring& path, DWORD access = GENERIC_READ | GENERIC_WRITE);
// Whether error is a port's refusal because another program has it open:
// Windows answers with access denied, Wine with a sharing violation.
bool HeldElsewhere(DWORD error);

// Whether port is gone, after a read that came back empty: a removed adapter
// (or under Wine a pseudo-terminal whose peer closed) reads as empty, and
// only the port's state tells. GetLastError says why.
bool Gone(HANDLE port);

// How setting up a line went; the failing call's error stays in GetLastError.
enum class LineSetUp { kDone, kNotSerial, kNotSet };

// Sets port up as a line at speed bit/s: the line's format, with DTR and
// RTS held on.
LineSetUp SetUpLine(HANDLE port, DWORD speed);

struct ComDevice;  // an open port (com_port_manager.cpp)

class ComPortManager final : public ChannelBook<std::wstring, ComDevice> {
 public:
  ComPortManager();
  explicit ComPortManager(Options options);
  ~ComPortManager();

  // Channel → port name (see DevicePath; raises SerialError for another
  // name). Several channels may share one port.
  void Map(int32_t channel, std::string_view name);

  // Opens the channel's port at speed bit/s, 8N1, no flow control; the
  // other values are the protocol's and carry no meaning here.
  void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                int32_t d) override;
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override;
  std::vector<uint8_t> TakeLate(int32_t channel, std::chrono::milliseconds listen) override;
};

}  // namespace dravink::ports::win32
