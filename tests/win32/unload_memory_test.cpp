// Committed memory over many loads of the module in one process: a load and
// unload leaves none behind, and one with a driver, its errors, the host's
// exceptions, an access violation and pauses on two threads no more than
// the driver itself, which is never freed.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "footprint.h"
#include "module.h"
#include "own_ports.h"
#include "raised.h"

namespace dravink::wine {
namespace {

// What a driver keeps until the module is unloaded, as docs/reference.md
// states it ("The life of a driver"): 4.5 KiB.
constexpr long kDriverBytes = 4608;

struct Paused {
  DravinkDriver* driver;
};
DWORD WINAPI PollOnce(void* p) {
  DravinkDriver* driver = static_cast<Paused*>(p)->driver;
  DravinkTrkState state{};
  driver->Entries->GetState(&state, driver, 1, 1, 4);  // no answer, then the 10 ms pause
  return 0;
}

class UnloadMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CopyFileW(BesideProgram(L"Dravink.dll").c_str(), path_.c_str(), FALSE));
  }
  void TearDown() override { DeleteFileW(path_.c_str()); }

  // One load and unload; with use, a driver and what a host meets with it.
  // False when something went otherwise than planned.
  bool Cycle(bool use) {
    const HMODULE module = LoadLibraryW(path_.c_str());
    if (module == nullptr) return false;
    bool planned = true;
    if (use) planned = Use(module);
    FreeLibrary(module);
    return planned;
  }

  bool Use(HMODULE module) {
    const auto getVM30 = reinterpret_cast<DravinkGetVM30Fn>(
        reinterpret_cast<void*>(GetProcAddress(module, DRAVINK_EXPORT_GETVM30)));
    DravinkDriver* driver = getVM30(0, nullptr, &ports_.host);
    const DravinkEntries& e = *driver->Entries;
    bool planned = true;
    // The driver's error: a C++ exception inside, ESerialIO out.
    const auto serial = Catch([&]() noexcept { e.PollStatus(driver, 0, 1); });
    planned &= serial && serial->code == DRAVINK_EXCEPTION_SERIAL_IO;
    // The host's exception, consumed during a transfer and passed through
    // from a registration.
    ports_.raiseAt = DRAVINK_PM_TRANSFER;
    planned &= !Catch([&]() noexcept { e.PollStatus(driver, 1, 1); }).has_value();
    ports_.raiseAt = DRAVINK_PM_SET_REPLY_CHECK;
    const auto passed = Catch([&]() noexcept { e.PollStatus(driver, 1, 1); });
    planned &= passed && passed->code == kHostCode;
    // An access violation on the host's output pointer.
    const auto violation = Catch(
        [&]() noexcept { e.GetState(reinterpret_cast<DravinkTrkState*>(16), driver, 1, 1, 4); });
    planned &= violation && violation->code == EXCEPTION_ACCESS_VIOLATION;
    // Pauses here and on a thread that ends before the unload.
    DravinkTrkState state{};
    e.GetState(&state, driver, 1, 1, 4);
    Paused paused{driver};
    const HANDLE thread = CreateThread(nullptr, 0, PollOnce, &paused, 0, nullptr);
    planned &= thread != nullptr && WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return planned;
  }

  // Committed bytes that cycles more leave behind, after a few to settle
  // the test host's own first uses.
  long GrowthOver(int cycles, bool use) {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Cycle(use));
    const long before = CommittedBytes();
    int unplanned = 0;
    for (int i = 0; i < cycles; ++i) unplanned += !Cycle(use);
    const long after = CommittedBytes();
    EXPECT_EQ(unplanned, 0);
    return after - before;
  }

  const std::wstring path_ = BesideProgram(L"Dravink-memory.dll");
  SilentPorts ports_;
};

TEST_F(UnloadMemory, ABareLoadAndUnloadLeavesNothing) {
  EXPECT_EQ(GrowthOver(500, false), 0);
}

TEST_F(UnloadMemory, ALoadWithUseLeavesNoMoreThanItsDriver) {
  const long growth = GrowthOver(500, true);
  EXPECT_LE(growth, 500 * kDriverBytes) << growth / 500 << " bytes a load";
}

}  // namespace
}  // namespace dravink::wine
