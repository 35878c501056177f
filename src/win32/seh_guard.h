// A structured-exception guard for MinGW i686, which has no __try: a
// structured exception raised inside a call unwinds through MinGW frames
// without running destructors or catch blocks, so every call that may raise
// one goes through here and comes back as a result instead.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Calls call(context). Returns 0 when it returns normally. When a structured
// exception is raised inside it, copies the exception record into *caught,
// unwinds the frames registered inside the call (RtlUnwind), resumes here
// and returns 1. The nested record pointer of the copy is not to be followed.
int dravink_seh_call(void (*call)(void* context), void* context, EXCEPTION_RECORD* caught);

#ifdef __cplusplus
}
#endif
