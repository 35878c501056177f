// The module's record of each thread's C++ exceptions: an error thrown and
// caught inside a call is gone when the call ends, and threads that raise at
// the same time each report their own.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "footprint.h"
#include "module.h"
#include "raised.h"
#include "test_port_manager.h"

namespace dravink::wine {
namespace {

// Errors that come before any exchange: nothing of the port manager runs.
void RaiseSerialIo(DravinkDriver* d) {
  d->Entries->PollStatus(d, 0, 1);  // line 0 has no table entry
}
void RaiseAbstract(DravinkDriver* d) {
  d->Entries->Reserved0(d);
}

std::optional<Raised> RaisedBy(void (*raise)(DravinkDriver*), DravinkDriver* driver) {
  return Catch([&]() noexcept { raise(driver); });
}

TEST(ExceptionRecords, AnErrorCaughtInsideACallIsGoneWhenTheCallEnds) {
  TestPortManager ports;
  DravinkDriver* driver = Module::Get().GetVM30()(0, nullptr, ports.Host());
  ASSERT_NE(driver, nullptr);
  for (int i = 0; i < 100; ++i) RaisedBy(RaiseSerialIo, driver);  // the heap settled
  const long before = CommittedBytes();
  int raised = 0;
  for (int i = 0; i < 20'000; ++i) {
    const auto r = RaisedBy(RaiseSerialIo, driver);
    raised += r && r->code == DRAVINK_EXCEPTION_SERIAL_IO;
  }
  EXPECT_EQ(raised, 20'000);
  // Each exception object left behind would take some 100 bytes: 2 MB.
  EXPECT_LT(CommittedBytes() - before, 256 * 1024);
}

struct Raiser {
  DravinkDriver* driver;
  void (*raise)(DravinkDriver*);
  Raised expected;
  HANDLE start;
  int others = 0;  // raised something else, or nothing
};
DWORD WINAPI RaiseMany(void* p) {
  auto& r = *static_cast<Raiser*>(p);
  WaitForSingleObject(r.start, INFINITE);
  for (int i = 0; i < 100'000; ++i) {
    const auto raised = RaisedBy(r.raise, r.driver);
    r.others += !(raised && *raised == r.expected);
  }
  return 0;
}

// A thread's throw falls while the other's is being caught now and then
// only: many of them.
TEST(ExceptionRecords, ThreadsRaisingAtOnceEachReportTheirOwn) {
  constexpr int kThreads = 2;
  TestPortManager ports[kThreads];
  Raiser raisers[kThreads];
  const HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    DravinkDriver* driver = Module::Get().GetVM30()(0, nullptr, ports[i].Host());
    ASSERT_NE(driver, nullptr);
    void (*const raise)(DravinkDriver*) = i % 2 == 0 ? RaiseSerialIo : RaiseAbstract;
    const auto alone = RaisedBy(raise, driver);
    ASSERT_TRUE(alone.has_value());
    raisers[i] = Raiser{driver, raise, *alone, start};
    threads[i] = CreateThread(nullptr, 0, RaiseMany, &raisers[i], 0, nullptr);
  }
  ASSERT_NE(raisers[0].expected.code, raisers[1].expected.code);
  SetEvent(start);
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (int i = 0; i < kThreads; ++i) {
    CloseHandle(threads[i]);
    EXPECT_EQ(raisers[i].others, 0) << raisers[i].expected;
  }
  CloseHandle(start);
}

}  // namespace
}  // namespace dravink::wine
