// The module's pause layer on both of its ways, the high-resolution timer
// and Sleep where no timer can be had: a pause lasts at least what was
// asked, a thread asks for its timer once and keeps it, and the timer is
// closed when the thread ends. Every case pauses on threads of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <vector>

#include "elapsed.h"
#include "win32/pause_win32.h"

namespace dravink::wine {
namespace {

constexpr DWORD kHighResolution = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD kManualReset = 0x1;     // CREATE_WAITABLE_TIMER_MANUAL_RESET

// What the makers below were asked and what they handed over. One thread
// pauses at a time; the others read it after an event or a join.
struct Made {
  int calls = 0;
  DWORD flags = 0;
  DWORD access = 0;
  HANDLE handle = nullptr;
  HANDLE announce = nullptr;  // set once a handle is made
};
Made made;

HANDLE Record(HANDLE handle, DWORD flags, DWORD access) {
  ++made.calls;
  made.flags = flags;
  made.access = access;
  made.handle = handle;
  if (made.announce != nullptr) SetEvent(made.announce);
  return handle;
}

HANDLE WINAPI SystemTimer(LPSECURITY_ATTRIBUTES sa, LPCWSTR name, DWORD flags, DWORD access) {
  return Record(win32::SystemTimerMaker()(sa, name, flags, access), flags, access);
}
// The system's timer, but one that stays signaled once it has expired: a
// pause that waited on it leaves it so.
HANDLE WINAPI SystemTimerStayingSignaled(LPSECURITY_ATTRIBUTES sa, LPCWSTR name, DWORD flags,
                                         DWORD access) {
  return Record(win32::SystemTimerMaker()(sa, name, flags | kManualReset, access), flags, access);
}
HANDLE WINAPI Failing(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD flags, DWORD access) {
  return Record(nullptr, flags, access);
}
// Not a timer: SetWaitableTimer fails on it, and a wait on it never ends.
HANDLE WINAPI AnEvent(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD flags, DWORD access) {
  return Record(CreateEventW(nullptr, TRUE, FALSE, nullptr), flags, access);
}

DWORD WINAPI Run(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}

// Starts body on a new thread; body outlives the thread.
HANDLE Start(std::function<void()>& body) {
  return CreateThread(nullptr, 0, Run, &body, 0, nullptr);
}

// Runs body on a new thread and returns once that thread has ended.
void OnThreadOfItsOwn(std::function<void()> body) {
  HANDLE thread = Start(body);
  ASSERT_NE(thread, nullptr);
  // Long enough for any machine; a pause that waits on what never comes does not end.
  const bool ended = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
  if (!ended) TerminateThread(thread, 1);
  CloseHandle(thread);
  ASSERT_TRUE(ended) << "the pause never ended";
}

bool IsOpen(HANDLE handle) {
  DWORD flags;
  return GetHandleInformation(handle, &flags) != 0;
}

bool IsSignaled(HANDLE handle) {
  return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

TEST(Pause, LastsAtLeastWhatWasAskedOnTheTimerAndOnSleep) {
  ASSERT_NE(win32::SystemTimerMaker(), nullptr) << "kernel32 has CreateWaitableTimerExW";
  const struct {
    const char* name;
    win32::TimerMaker maker;
    bool makesAHandle;
    bool waitsOnTheTimer;
  } cases[] = {
      {"high-resolution timer", SystemTimerStayingSignaled, true, true},
      {"no maker: Sleep", nullptr, false, false},
      {"the maker fails: Sleep", Failing, false, false},
      {"not a timer: Sleep", AnEvent, true, false},
  };
  const uint32_t asked[] = {1, 10, 16, 50, 10, 1};
  for (const auto& c : cases) {
    for (int thread = 1; thread <= 2; ++thread) {
      SCOPED_TRACE(std::string(c.name) + ", thread " + std::to_string(thread));
      made = {};
      std::vector<double> lasted;
      bool keptOpen = false, expired = false;
      OnThreadOfItsOwn([&] {
        win32::TimerPause pause(c.maker);
        for (uint32_t ms : asked) lasted.push_back(MillisecondsOf([&] { pause.Sleep(ms); }));
        keptOpen = made.handle != nullptr && IsOpen(made.handle);
        expired = made.handle != nullptr && IsSignaled(made.handle);
      });
      ASSERT_EQ(lasted.size(), std::size(asked));
      for (std::size_t i = 0; i < lasted.size(); ++i)
        EXPECT_GE(lasted[i], asked[i]) << "pause " << i;

      if (c.maker == nullptr) continue;
      EXPECT_EQ(made.calls, 1);  // once on this thread, whether or not it made one
      EXPECT_EQ(made.flags, kHighResolution);
      EXPECT_EQ(made.access, static_cast<DWORD>(TIMER_ALL_ACCESS));
      ASSERT_EQ(made.handle != nullptr, c.makesAHandle);
      if (!c.makesAHandle) continue;
      EXPECT_TRUE(keptOpen);              // for the thread's next pause
      EXPECT_FALSE(IsOpen(made.handle));  // closed as the thread ended
      if (c.waitsOnTheTimer) {
        EXPECT_TRUE(expired);  // it was set, and it expired
      }
    }
  }
}

// The system's own timer, set off by another thread long before the pause
// is over: the pause waits for the rest.
TEST(Pause, AWaitThatEndsEarlyGoesOnForTheRest) {
  constexpr uint32_t kAsked = 200;
  made = {};
  made.announce = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(made.announce, nullptr);
  int64_t setOff = 0, ended = 0;
  double lasted = 0;
  std::function<void()> body = [&] {
    win32::TimerPause pause(SystemTimer);
    lasted = MillisecondsOf([&] { pause.Sleep(kAsked); });
    ended = CounterNow();
  };
  HANDLE pausing = Start(body);
  ASSERT_NE(pausing, nullptr);
  ASSERT_EQ(WaitForSingleObject(made.announce, INFINITE), WAIT_OBJECT_0);
  ASSERT_NE(made.handle, nullptr);
  Sleep(20);  // the pause has set its timer by now
  LARGE_INTEGER now;
  now.QuadPart = -1;  // 100 ns from now
  EXPECT_TRUE(SetWaitableTimer(made.handle, &now, 0, nullptr, nullptr, FALSE));
  setOff = CounterNow();
  WaitForSingleObject(pausing, INFINITE);
  CloseHandle(pausing);
  CloseHandle(made.announce);
  made.announce = nullptr;

  EXPECT_LT(setOff, ended) << "the timer went off after the pause: nothing was tried";
  EXPECT_GE(lasted, kAsked);
}

}  // namespace
}  // namespace dravink::wine
