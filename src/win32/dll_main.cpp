// The module's entry point. It refuses to load where it could not be used,
// and gives the C++ runtime's own memory back when a host unloads it.
#include <windows.h>

#include "win32/thread_slot.h"

namespace __gnu_cxx {
void __freeres() noexcept;  // libstdc++: frees its emergency exception pool
}  // namespace __gnu_cxx

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // The loader has run the TLS callbacks by now: without a TLS index a
      // slot has no value for any thread, every lock would be refused and
      // no exception could be thrown, so the host is told at LoadLibrary.
      if (dravink::win32::ThreadSlots::Missing() == 0) return TRUE;
      dravink::win32::ThreadSlots::DetachAll();
      return FALSE;
    case DLL_PROCESS_DETACH:
      // FreeLibrary: no thread runs the module's code any more, and the
      // pools of the runtime linked into it would stay behind in the host
      // with every reload. Not at process exit (reserved set): the other
      // threads were stopped wherever they were, perhaps inside the
      // runtime's allocator holding its lock, and the loader's lock is held
      // here, so freeing could deadlock; the system takes it all back then.
      if (reserved == nullptr) __gnu_cxx::__freeres();
      break;
    default:
      break;
  }
  return TRUE;
}
