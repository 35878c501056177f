// The module's pauses. Sleep ends on a tick of the system timer (15.6 ms by
// default), so a 10 ms Sleep lasts about 16: each thread waits instead on a
// high-resolution waitable timer of its own where the system makes one
// (Windows 10 1803 on), and sleeps where it does not.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/pause.h"

namespace dravink::win32 {

// CreateWaitableTimerExW as kernel32 exports it.
using TimerMaker = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);

// kernel32's CreateWaitableTimerExW, looked up at run time so that the
// module still loads where it is missing; nullptr there.
TimerMaker SystemTimerMaker();

// Asks maker once per thread for a high-resolution timer and keeps it for
// the thread's life. Without a maker, or where it fails or its timer cannot
// be set, the pause is a Sleep. A pause lasts at least what was asked, by
// the performance counter.
class TimerPause final : public platform::Pause {
 public:
  explicit TimerPause(TimerMaker maker) : maker_(maker) {}
  void Sleep(uint32_t ms) override;

 private:
  TimerMaker maker_;
};

}  // namespace dravink::win32
