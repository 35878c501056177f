// A host that reloads its drivers for weeks: the module loaded, used and
// unloaded again and again in one process leaves no thread-local storage
// slot and no handle of its own behind, also after its errors and after
// pauses on a thread that outlives the load.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "module.h"
#include "raised.h"
#include "test_port_manager.h"

namespace dravink::wine {
namespace {

int FreeTlsSlots() {
  std::vector<DWORD> taken;
  for (DWORD i; (i = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(i);
  for (DWORD i : taken) TlsFree(i);
  return static_cast<int>(taken.size());
}

// The handle the process gets next. Wine gives the lowest free one (and
// counts none for GetProcessHandleCount), so one left behind moves it up.
HANDLE NextHandle() {
  const HANDLE next = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(next);
  return next;
}

// Polls line 1 (its 10 ms pause makes the thread's timer), then waits until
// the module is gone before it ends.
struct Poller {
  DravinkDriver* driver;
  HANDLE polled;
  HANDLE unloaded;
};
DWORD WINAPI PollThenWait(void* p) {
  auto& poller = *static_cast<Poller*>(p);
  DravinkTrkState state{};
  poller.driver->Entries->GetState(&state, poller.driver, 1, 1, 4);
  SetEvent(poller.polled);
  WaitForSingleObject(poller.unloaded, INFINITE);
  return 0;
}

// Handles are compared with loads alone: the statically linked runtime
// makes one semaphore as the module loads (its unwinder's lock) and never
// closes it, out of the module's reach.
TEST(Reload, TwoThousandLoadsLeaveNoSlotOrHandleBehind) {
  // A copy of its own, so that each FreeLibrary really unloads it.
  const std::wstring path = BesideProgram(L"Dravink-reload.dll");
  ASSERT_TRUE(CopyFileW(BesideProgram(L"Dravink.dll").c_str(), path.c_str(), FALSE));
  TestPortManager ports;
  const HANDLE polled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE unloaded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const auto cycle = [&](int i, bool use) {
    const HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << "load " << i;
    if (!use) {
      FreeLibrary(module);
      return;
    }
    const auto getVM30 = reinterpret_cast<DravinkGetVM30Fn>(
        reinterpret_cast<void*>(GetProcAddress(module, DRAVINK_EXPORT_GETVM30)));
    DravinkDriver* driver = getVM30(0, nullptr, ports.Host());
    ports.Reset();
    // The line's lock, an exchange that gets no answer, and an error raised.
    double total = 0;
    uint64_t other = 0;
    driver->Entries->ReadTotal(driver, 1, 1, 1, &total, &other, 0, 0);
    const auto raised = Catch([&]() noexcept { driver->Entries->PollStatus(driver, 0, 1); });
    EXPECT_TRUE(raised.has_value() && raised->code == DRAVINK_EXCEPTION_SERIAL_IO) << "load " << i;
    // Now and then a pause, here and on a thread that outlives the load.
    HANDLE thread = nullptr;
    Poller poller{driver, polled, unloaded};
    if (i % 10 == 0) {
      DravinkTrkState state{};
      driver->Entries->GetState(&state, driver, 1, 1, 4);
      thread = CreateThread(nullptr, 0, PollThenWait, &poller, 0, nullptr);
      WaitForSingleObject(polled, INFINITE);
    }
    FreeLibrary(module);
    if (thread != nullptr) {
      SetEvent(unloaded);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      ResetEvent(unloaded);
    }
  };
  const auto handlesAfter = [&](int loads, bool use) {
    const auto first = reinterpret_cast<uintptr_t>(NextHandle());
    for (int i = 1; i <= loads && !HasFatalFailure(); ++i) cycle(i, use);
    return reinterpret_cast<uintptr_t>(NextHandle()) - first;
  };
  cycle(10, true);  // what the test host itself allocates on its first use
  const int slots = FreeTlsSlots();
  for (int i = 1; i <= 2000 && !HasFatalFailure(); ++i) cycle(i, true);
  EXPECT_EQ(FreeTlsSlots(), slots);
  const uintptr_t byLoading = handlesAfter(100, false);
  EXPECT_EQ(handlesAfter(100, true), byLoading);
  CloseHandle(polled);
  CloseHandle(unloaded);
  DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace dravink::wine
