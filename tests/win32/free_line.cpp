#include "free_line.h"

#include <windows.h>

namespace dravink::wine {

bool LineFreeForAnotherThread(DravinkDriver* driver, int32_t line) {
  struct Call {
    DravinkDriver* driver;
    int32_t line;
    static DWORD WINAPI Run(void* p) {
      const Call& call = *static_cast<Call*>(p);
      call.driver->Entries->Stop(call.driver, call.line, 1, 0);
      return 0;
    }
  } call{driver, line};
  HANDLE thread = CreateThread(nullptr, 0, &Call::Run, &call, 0, nullptr);
  if (thread == nullptr) return false;
  // Long enough for any machine; a lock left held never lets it finish.
  const bool done = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
  if (!done) TerminateThread(thread, 1);
  CloseHandle(thread);
  return done;
}

}  // namespace dravink::wine
