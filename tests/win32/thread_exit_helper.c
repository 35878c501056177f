/* Another module of the host, loaded before Dravink.dll: as each thread
   ends it calls what the test gave it, from its DLL_THREAD_DETACH, which the
   loader runs after Dravink.dll's. */
#include <windows.h>

typedef void (*ThreadExitCall)(void);
static ThreadExitCall volatile call;

__declspec(dllexport) void SetThreadExitCall(ThreadExitCall c) {
  call = c;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_THREAD_DETACH && call != NULL) call();
  return TRUE;
}
