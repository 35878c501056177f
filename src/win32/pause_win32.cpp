#include "win32/pause_win32.h"

#include "win32/thread_slot.h"

namespace dravink::win32 {

namespace {

constexpr DWORD kHighResolution = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr int64_t kHundredNsPerSecond = 10'000'000;

// A thread's timer and the maker it came from (a null timer: it failed).
struct ThreadTimer {
  TimerMaker maker = nullptr;
  HANDLE timer = nullptr;
  ThreadTimer() = default;
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;
  ~ThreadTimer() { Close(); }
  bool Idle() const noexcept { return true; }  // in use only inside a pause
  void Close() {
    if (timer != nullptr) CloseHandle(timer);
    timer = nullptr;
  }
};

// Not a thread_local with a destructor: that pins the module until every
// thread that paused has ended, and the thread that ends last then unloads
// the module from inside its own code. The loader calls OnLoaderEvent
// through the runtime's TLS directory, in a program and in a DLL alike:
// where it calls none, there is no slot and every pause is a Sleep.
constinit ThreadSlot<ThreadTimer> gTimers;
void NTAPI OnLoaderEvent(PVOID, DWORD reason, PVOID reserved) {
  gTimers.OnLoaderEvent(reason, reserved);
}
__attribute__((used, section(".CRT$XLB"))) PIMAGE_TLS_CALLBACK gOnLoaderEvent = OnLoaderEvent;

// The calling thread's timer from maker, made on its first pause; nullptr
// when there is none.
HANDLE ThreadTimerFrom(TimerMaker maker) {
  if (maker == nullptr) return nullptr;
  ThreadTimer* own = gTimers.Get();
  if (own == nullptr) return nullptr;
  if (own->maker == maker) return own->timer;
  own->Close();  // another maker's
  own->maker = maker;
  own->timer = maker(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
  return own->timer;
}

int64_t Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Asked each time: a static made on first use would cost the runtime's
// guard a semaphore of its own, never closed when the module is unloaded.
int64_t CounterFrequency() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

// value units of 1/from s in units of 1/to s, rounded up, without overflow
// for any pause at any counter frequency.
int64_t Scaled(int64_t value, int64_t from, int64_t to) {
  return value / from * to + (value % from * to + from - 1) / from;
}

// Waits ticks of the performance counter on timer; false if it cannot.
bool Wait(HANDLE timer, int64_t ticks) {
  LARGE_INTEGER due;
  due.QuadPart = -Scaled(ticks, CounterFrequency(), kHundredNsPerSecond);  // relative
  return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
         WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

}  // namespace

TimerMaker SystemTimerMaker() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<TimerMaker>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "CreateWaitableTimerExW")));
}

void TimerPause::Sleep(uint32_t ms) {
  const int64_t frequency = CounterFrequency();
  const int64_t end = Now() + Scaled(ms, 1000, frequency);
  HANDLE timer = ThreadTimerFrom(maker_);
  // Until the end by the counter: a wait that ends early goes on for the rest.
  for (int64_t left = end - Now(); left > 0; left = end - Now()) {
    if (timer != nullptr && Wait(timer, left)) continue;
    timer = nullptr;  // Sleep from here on
    ::Sleep(static_cast<DWORD>(Scaled(left, frequency, 1000)));
  }
}

}  // namespace dravink::win32

namespace dravink::platform {

namespace {
// Made as the module loads, not on first use (see CounterFrequency).
win32::TimerPause gSleepingPause(win32::SystemTimerMaker());
}  // namespace

Pause& SleepingPause() {
  return gSleepingPause;
}

}  // namespace dravink::platform
