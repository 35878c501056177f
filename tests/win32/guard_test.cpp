// The structured-exception guard the module puts around every host call.
#include <gtest/gtest.h>

#include <numeric>

#include "raised.h"

namespace dravink::wine {
namespace {

// Reads the head of the thread's chain of exception registrations, which 32-bit Windows keeps at
// fs:0. The tests take it before and after a guarded call: an equal value means the guard, and any
// frame registered inside it, is off the chain again.
void* RegistrationHead() {
  void* head;
  // Volatile keeps the compiler from reusing an earlier read in place of this one.
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

TEST(SehGuard, ReturnsZeroWhenNothingIsRaised) {
  int runs = 0;
  void* head = RegistrationHead();
  EXPECT_FALSE(Catch([&]() noexcept { ++runs; }).has_value());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(RegistrationHead(), head);
}

TEST(SehGuard, CopiesTheRecordOfARaisedException) {
  std::vector<ULONG_PTR> params(EXCEPTION_MAXIMUM_PARAMETERS);
  // The record is filled to its maximum with distinct values, counting up from 0xF00, so a lost or
  // shifted parameter breaks the comparison.
  std::iota(params.begin(), params.end(), 0xF00);
  for (DWORD flags : {DWORD{0}, DWORD{EXCEPTION_NONCONTINUABLE}}) {
    const Raised error = HostError(flags, params);
    void* head = RegistrationHead();
    const auto raised = Catch([&]() noexcept { RaiseHost(error); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(*raised, error);
    EXPECT_EQ(RegistrationHead(), head);
  }
}

TEST(SehGuard, CatchesAHardwareException) {
  // The volatile access keeps the compiler from dropping the store to null.
  const auto raised = Catch([]() noexcept { *static_cast<volatile int*>(nullptr) = 1; });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

TEST(SehGuard, TheInnermostGuardCatchesAndTheOuterCarriesOn) {
  std::optional<Raised> inner;
  int after = 0;
  const auto outer = Catch([&]() noexcept {
    inner = Catch([]() noexcept { RaiseHost(HostError(0, {7})); });
    ++after;
  });
  EXPECT_FALSE(outer.has_value());
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->params, std::vector<ULONG_PTR>{7});
  EXPECT_EQ(after, 1);
}

// A frame as a host's try/finally registers it: it lets the exception pass
// and counts the unwind calls it gets.
struct CountingFrame {
  // The system reads the first two fields itself, so previous and handler must stay first and in
  // this order; unwound is extra data behind them.
  CountingFrame* previous;
  EXCEPTION_DISPOSITION(__cdecl* handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
  int* unwound;
};

EXCEPTION_DISPOSITION __cdecl CountUnwinds(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
  // The handler is called twice for one exception, first in the search for a taker and then, with
  // this flag set, in the unwind. Only the second call counts.
  if (record->ExceptionFlags & EXCEPTION_UNWINDING) ++*static_cast<CountingFrame*>(frame)->unwound;
  return ExceptionContinueSearch;
}

[[noreturn]] void RaiseInsideCountingFrame(int* unwound) {
  CountingFrame frame{static_cast<CountingFrame*>(RegistrationHead()), &CountUnwinds, unwound};
  // The memory clobber makes the compiler store the frame's fields before fs:0 points to it.
  // Nothing here unlinks the frame, as control never returns; the unwind has to.
  asm volatile("movl %0, %%fs:0" : : "r"(&frame) : "memory");
  RaiseHost(HostError(EXCEPTION_NONCONTINUABLE, {1, 2}));
}

TEST(SehGuard, RunsTheUnwindHandlersOfFramesInsideTheCall) {
  void* head = RegistrationHead();
  int unwound = 0;
  const auto raised = Catch([&]() noexcept { RaiseInsideCountingFrame(&unwound); });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->params, (std::vector<ULONG_PTR>{1, 2}));
  EXPECT_EQ(unwound, 1);
  EXPECT_EQ(RegistrationHead(), head);
}

}  // namespace
}  // namespace dravink::wine
