// The module's list of the threads that hold its values: a thread that ends
// takes its own out, wherever it stands in the list, and an unload destroys
// the rest, each value once. A thread's pause timer shows it: a value
// destroyed twice closes its handle twice, the second time a handle that
// the host was given after the first.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "module.h"
#include "own_ports.h"

namespace dravink::wine {
namespace {

struct Holder {
  DravinkDriver* driver;
  HANDLE polled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE end = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = nullptr;
  ~Holder() {
    CloseHandle(polled);
    CloseHandle(end);
  }
};
// A state request that gets no answer: its 10 ms pause makes the thread's
// timer. Then the thread waits to be told to end.
DWORD WINAPI PollThenWait(void* p) {
  auto& h = *static_cast<Holder*>(p);
  DravinkTrkState state{};
  h.driver->Entries->GetState(&state, h.driver, 1, 1, 4);
  SetEvent(h.polled);
  WaitForSingleObject(h.end, INFINITE);
  return 0;
}

bool Open(HANDLE handle) {
  DWORD flags;
  return GetHandleInformation(handle, &flags) != 0;
}

// The waitable timers open in the process, each handle value tried: only a
// timer can be cancelled, and cancelling an idle one changes nothing.
std::vector<HANDLE> Timers() {
  std::vector<HANDLE> timers;
  for (uintptr_t value = 4; value < 4 * 16384; value += 4) {
    const auto handle = reinterpret_cast<HANDLE>(value);
    if (CancelWaitableTimer(handle)) timers.push_back(handle);
  }
  return timers;
}

// An unload that goes round a broken list holds the loader's lock for good:
// the test ends there, failed.
DWORD WINAPI Unload(void* module) {
  static_cast<std::unique_ptr<Module>*>(module)->reset();
  return 0;
}

bool IsTimer(HANDLE handle) {
  return CancelWaitableTimer(handle) != 0;
}

TEST(ThreadList, TheOldestThreadEndsFirstThenAnUnloadDestroysEachOtherValueOnce) {
  SilentPorts ports;
  auto module = Module::FreshCopy();
  DravinkDriver* driver = module->GetVM30()(0, nullptr, &ports.host);
  ASSERT_NE(driver, nullptr);
  Holder holders[3] = {{driver}, {driver}, {driver}};
  // One after the other: the first is the oldest in the list. Each adds
  // one timer, its own.
  HANDLE timers[3];
  for (int i = 0; i < 3; ++i) {
    const std::vector<HANDLE> before = Timers();
    holders[i].thread = CreateThread(nullptr, 0, PollThenWait, &holders[i], 0, nullptr);
    ASSERT_NE(holders[i].thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(holders[i].polled, 30'000), WAIT_OBJECT_0);
    std::vector<HANDLE> added = Timers();
    std::erase_if(added, [&](HANDLE h) { return std::ranges::count(before, h) != 0; });
    ASSERT_EQ(added.size(), 1u) << "thread " << i;
    timers[i] = added[0];
  }

  SetEvent(holders[0].end);
  WaitForSingleObject(holders[0].thread, INFINITE);
  CloseHandle(holders[0].thread);
  EXPECT_FALSE(Open(timers[0]));
  EXPECT_TRUE(IsTimer(timers[1]) && IsTimer(timers[2]));
  // The handles given now take the lowest free values, the first thread's
  // timer's among them.
  std::vector<HANDLE> host;
  for (int i = 0; i < 8; ++i) host.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  EXPECT_TRUE(std::ranges::count(host, timers[0]) != 0);

  // Unloaded: the two threads still running lose their timers.
  const HANDLE unloading = CreateThread(nullptr, 0, Unload, &module, 0, nullptr);
  ASSERT_NE(unloading, nullptr);
  if (WaitForSingleObject(unloading, 60'000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the unload did not end";
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(unloading);
  EXPECT_FALSE(IsTimer(timers[1]));
  EXPECT_FALSE(IsTimer(timers[2]));
  for (HANDLE h : host) EXPECT_TRUE(Open(h)) << h;

  for (int i = 1; i < 3; ++i) {
    SetEvent(holders[i].end);
    WaitForSingleObject(holders[i].thread, INFINITE);
    CloseHandle(holders[i].thread);
  }
  for (HANDLE h : host) CloseHandle(h);
}

}  // namespace
}  // namespace dravink::wine
