// The C++ runtime's record of each thread's exceptions (those caught and
// the count of those uncaught) in a slot of the module's own. The runtime's
// keeps it in an emulated thread_local whose TLS key is never freed: each
// load of the module that met an exception would leave a key behind in the
// host, and a host that reloads its drivers runs out of them. Defined here,
// the runtime's own is not linked in.
#include <cxxabi.h>

#include <cstdlib>

#include "win32/thread_slot.h"

// As the runtime lays it out on x86.
struct __cxxabiv1::__cxa_eh_globals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
  // No exception of the thread is being handled or thrown.
  bool Idle() const noexcept { return caughtExceptions == nullptr && uncaughtExceptions == 0; }
};

namespace {

using __cxxabiv1::__cxa_eh_globals;

constinit dravink::win32::ThreadSlot<__cxa_eh_globals> gEhGlobals;
void NTAPI OnLoaderEvent(PVOID, DWORD reason, PVOID reserved) {
  gEhGlobals.OnLoaderEvent(reason, reserved);
}
__attribute__((used, section(".CRT$XLB"))) PIMAGE_TLS_CALLBACK gOnLoaderEvent = OnLoaderEvent;

// Before the slot's attach and after its detach the loader runs the
// module's start and end on one thread: one record serves it.
__cxa_eh_globals gWithoutSlot;

__cxa_eh_globals* ThisThreads() noexcept {
  if (!gEhGlobals.HasSlot()) return &gWithoutSlot;
  __cxa_eh_globals* own = gEhGlobals.Get();
  if (own == nullptr) std::abort();  // as the runtime does without memory
  return own;
}

}  // namespace

namespace __cxxabiv1 {
extern "C" {

__cxa_eh_globals* __cxa_get_globals() noexcept {
  return ThisThreads();
}

__cxa_eh_globals* __cxa_get_globals_fast() noexcept {
  return ThisThreads();
}

}  // extern "C"
}  // namespace __cxxabiv1
