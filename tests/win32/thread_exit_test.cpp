// Calls from another module's thread-exit handler, which the loader runs
// after the module has released the ending thread's values: the values made
// again for such a call go at its end, and no timer or memory outlives the
// thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "footprint.h"
#include "module.h"
#include "own_ports.h"
#include "raised.h"

namespace dravink::wine {
namespace {

SilentPorts gPorts;
DravinkDriver* gDriver = nullptr;
std::atomic<int> gLateCalls{0}, gLateRaised{0};

// At each thread's end: a state request (an exchange and its 10 ms pause,
// on the thread's own timer) and, every other thread, an error raised.
void AtThreadExit() {
  DravinkTrkState state{};
  gDriver->Entries->GetState(&state, gDriver, 1, 1, 4);
  if (gLateCalls.fetch_add(1) % 2 == 1) {
    const auto raised = Catch([]() noexcept { gDriver->Entries->PollStatus(gDriver, 0, 1); });
    gLateRaised += raised && raised->code == DRAVINK_EXCEPTION_SERIAL_IO;
  }
}

DWORD WINAPI PollAndEnd(void*) {
  DravinkTrkState state{};
  gDriver->Entries->GetState(&state, gDriver, 1, 1, 4);
  return 0;
}

void RunThreads(int count) {
  for (int i = 0; i < count; ++i) {
    const HANDLE thread = CreateThread(nullptr, 0, PollAndEnd, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

TEST(ThreadExit, ACallFromAnotherModulesThreadExitLeavesNothingBehind) {
  // Loaded first, so that its thread detach comes after the module's.
  const HMODULE helper = LoadLibraryW(BesideProgram(L"thread_exit_helper.dll").c_str());
  ASSERT_NE(helper, nullptr);
  const auto setCall = reinterpret_cast<void (*)(void (*)())>(
      reinterpret_cast<void*>(GetProcAddress(helper, "SetThreadExitCall")));
  ASSERT_NE(setCall, nullptr);
  {
    const auto module = Module::FreshCopy();
    gDriver = module->GetVM30()(0, nullptr, &gPorts.host);
    setCall(&AtThreadExit);
    RunThreads(5);  // the test host's own first uses
    const int handles = OpenHandles();
    const long committed = CommittedBytes();
    RunThreads(300);
    EXPECT_EQ(OpenHandles(), handles);
    EXPECT_EQ(CommittedBytes() - committed, 0);
    setCall(nullptr);
  }
  EXPECT_EQ(gLateCalls.load(), 305);
  EXPECT_EQ(gLateRaised.load(), 152);
  FreeLibrary(helper);
}

}  // namespace
}  // namespace dravink::wine
