// Catching, on the host's side, the structured exceptions that come out of
// the module, and raising the host's own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "checked_call.h"
#include "win32/seh_guard.h"

namespace dravink::wine {

struct Raised {
  DWORD code = 0;
  DWORD flags = 0;
  std::vector<ULONG_PTR> params;
  uint16_t cw = 0;    // x87 control word when it reached the host
  uint16_t tags = 0;  // x87 tag word where the host resumed

  // DRAVINK_EXCEPTION_SERIAL_IO and _ABSTRACT carry their message.
  std::string Message() const;
  bool operator==(const Raised& other) const {
    return code == other.code && flags == other.flags && params == other.params;
  }
};
std::ostream& operator<<(std::ostream& out, const Raised& raised);

// Runs call() under the guard; the exception that reached it, if any. The
// test's own control word is restored afterwards.
template <class F>
std::optional<Raised> Catch(F call) {
  static_assert(std::is_nothrow_invocable_v<F&>);
  const uint16_t cw = ControlWord();
  EXCEPTION_RECORD record;
  const int caught = dravink_seh_call([](void* c) { (*static_cast<F*>(c))(); }, &call, &record);
  Raised raised{record.ExceptionCode, record.ExceptionFlags, {}, ControlWord(), TagWord()};
  asm volatile("fninit\n\tfldcw %0" : : "m"(cw));
  if (!caught) return std::nullopt;
  raised.params.assign(record.ExceptionInformation,
                       record.ExceptionInformation + record.NumberParameters);
  return raised;
}

// An exception of the test host's own, as a Delphi host would raise one.
inline constexpr DWORD kHostCode = 0xE0484F53;  // "HOS"
Raised HostError(DWORD flags, std::vector<ULONG_PTR> params);
[[noreturn]] void RaiseHost(const Raised& raised);

}  // namespace dravink::wine
