/*
 * Turns the C++ exception being handled into a Fault, a plain value, and raises such a value as a
 * structured exception. AtBoundary takes the Fault inside its catch block and calls Raise only
 * after leaving it, so that handler has ended before control passes to the host.
 */
#include "win32/boundary.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "dravink/host.h"
#include "driver/errors.h"
#include "win32/host_call.h"

namespace dravink::win32 {

namespace {
// Only the text's address and length are stored, so the text must still exist when Raise runs.
Fault WithMessage(DWORD code, std::string_view message) {
  Fault fault;
  fault.code = code;
  fault.flags = EXCEPTION_NONCONTINUABLE;
  fault.count = 2;
  fault.params[DRAVINK_EXCEPTION_PARAM_MESSAGE] = reinterpret_cast<ULONG_PTR>(message.data());
  fault.params[DRAVINK_EXCEPTION_PARAM_LENGTH] = message.size();
  return fault;
}

Fault Bare(DWORD code) {
  Fault fault;
  fault.code = code;
  fault.flags = EXCEPTION_NONCONTINUABLE;
  return fault;
}
}  // namespace

Fault FaultOf(const EXCEPTION_RECORD& r) noexcept {
  Fault fault;
  fault.code = r.ExceptionCode;
  fault.flags = r.ExceptionFlags;
  // A count above 15 would overrun both arrays.
  fault.count = std::min<DWORD>(r.NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
  std::copy_n(r.ExceptionInformation, fault.count, fault.params);
  return fault;
}

Fault CurrentFault() noexcept {
  try {
    // Rethrown only to sort it by type; with no exception being handled, this would end in
    // std::terminate.
    throw;
  } catch (const HostException& e) {
    return FaultOf(e.Record());
  } catch (const ESerialIO& e) {
    return WithMessage(DRAVINK_EXCEPTION_SERIAL_IO, e.Message());
  } catch (const EAbstractError& e) {
    return WithMessage(DRAVINK_EXCEPTION_ABSTRACT, e.Message());
  } catch (const std::bad_alloc&) {
    return Bare(DRAVINK_EXCEPTION_NO_MEMORY);
  } catch (...) {
    return Bare(DRAVINK_EXCEPTION_INTERNAL);
  }
}

void Raise(const Fault& fault) noexcept {
  RaiseException(fault.code, fault.flags, fault.count, fault.params);
  // Only a host's continuable exception comes back, when its handler says
  // so; the call it came from is gone, so refuse as the system does.
  RaiseException(STATUS_NONCONTINUABLE_EXCEPTION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  __builtin_unreachable();
}

}  // namespace dravink::win32
