// How late the module's 10 ms pause ends, on each of its ways: the module's
// own pause service (the high-resolution timer where the system makes one)
// and the same service without a timer (Sleep). The two take turns, pause
// by pause, so that both see the same machine. Prints one JSON object.
//
// Usage: dravink_pause_lateness [PAUSES]   (500 on each way)
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "win32/pause_win32.h"

namespace {

constexpr uint32_t kPause = 10;  // ms, the pause after every state request

int64_t Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

struct Lateness {
  double sum = 0, max = 0, min = 1e300;
  int count = 0;

  void Add(double us) {
    sum += us, max = std::max(max, us), min = std::min(min, us);
    ++count;
  }
};

// One pause on pause, its lateness in µs.
double LateBy(dravink::platform::Pause& pause, double ticksPerUs) {
  const int64_t start = Now();
  pause.Sleep(kPause);
  return static_cast<double>(Now() - start) / ticksPerUs - kPause * 1000.0;
}

void Print(const char* way, const Lateness& late, bool last) {
  std::printf(
      "    {\"way\": \"%s\", \"pauses\": %d, \"late_mean_us\": %.1f, \"late_max_us\": %.1f, "
      "\"late_min_us\": %.1f}%s\n",
      way, late.count, late.sum / late.count, late.max, late.min, last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
  const int pauses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const double ticksPerUs = static_cast<double>(frequency.QuadPart) / 1e6;

  // Whether this system makes the timer the module asks for.
  const dravink::win32::TimerMaker maker = dravink::win32::SystemTimerMaker();
  const HANDLE timer = maker != nullptr
                           ? maker(nullptr, nullptr, 0x2 /* HIGH_RESOLUTION */, TIMER_ALL_ACCESS)
                           : nullptr;
  const DWORD error = timer != nullptr ? 0 : GetLastError();
  if (timer != nullptr) CloseHandle(timer);

  dravink::platform::Pause& module = dravink::platform::SleepingPause();
  dravink::win32::TimerPause sleeping(nullptr);
  LateBy(module, ticksPerUs), LateBy(sleeping, ticksPerUs);  // the thread's timer is made
  Lateness onModule, onSleep;
  for (int i = 0; i < pauses; ++i) {
    onModule.Add(LateBy(module, ticksPerUs));
    onSleep.Add(LateBy(sleeping, ticksPerUs));
  }

  std::printf("{\n  \"maker_found\": %s,\n  \"timer_made\": %s,\n  \"error\": %lu,\n",
              maker != nullptr ? "true" : "false", timer != nullptr ? "true" : "false", error);
  std::printf("  \"counter_hz\": %lld,\n  \"ways\": [\n", frequency.QuadPart);
  Print("module", onModule, false);
  Print("sleep", onSleep, true);
  std::printf("  ]\n}\n");
}
