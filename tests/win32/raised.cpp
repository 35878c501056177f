#include "raised.h"

#include <iomanip>

#include "dravink/host.h"

namespace dravink::wine {

std::string Raised::Message() const {
  if (params.size() != 2) return {};
  return std::string(reinterpret_cast<const char*>(params[DRAVINK_EXCEPTION_PARAM_MESSAGE]),
                     params[DRAVINK_EXCEPTION_PARAM_LENGTH]);
}

std::ostream& operator<<(std::ostream& out, const Raised& raised) {
  out << std::hex << "{code 0x" << raised.code << ", flags 0x" << raised.flags << ", params";
  for (ULONG_PTR p : raised.params) out << " 0x" << p;
  return out << std::dec << "}";
}

Raised HostError(DWORD flags, std::vector<ULONG_PTR> params) {
  return {kHostCode, flags, std::move(params), 0};
}

void RaiseHost(const Raised& raised) {
  RaiseException(raised.code, raised.flags, static_cast<DWORD>(raised.params.size()),
                 raised.params.data());
  // A continuable one comes back when nothing inside the module caught it:
  // leave as a noncontinuable one would, so that the test sees the fault.
  RaiseException(STATUS_NONCONTINUABLE_EXCEPTION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  __builtin_unreachable();
}

}  // namespace dravink::wine
