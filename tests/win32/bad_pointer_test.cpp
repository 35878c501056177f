// A careless host's pointer: the module's write through it faults, and the
// host gets its access violation with its own x87 control word, while the
// line's lock is free for the host's other threads.
#include <gtest/gtest.h>

#include <functional>

#include "checked_call.h"
#include "host_fixture.h"

namespace dravink::wine {
namespace {

// An address no host owns.
constexpr uint32_t kBad = 0x10;

struct BadPointerCase {
  const char* what;
  int entry;
  std::vector<const char*> replies;                 // what the dispenser answers first
  std::function<void(Args&, DravinkDriver*)> args;  // the whole argument block
};

double volume, money, total;
uint64_t other;

const BadPointerCase kCases[] = {
    {"GetState, result area",
     DRAVINK_GET_STATE,
     {"01S10"},
     [](Args& a, DravinkDriver* d) { a.Word(kBad).Ptr(d).Word(1).Word(1).Word(4); }},
    {"ReadCurrent, Money",
     DRAVINK_READ_CURRENT,
     {"01L0000000150", "01R0000003100"},
     [](Args& a, DravinkDriver* d) { a.Ptr(d).Word(1).Word(1).Word(kBad); }},
    {"ReadResult, Volume",
     DRAVINK_READ_RESULT,
     {"01T0000001000000000500000"},
     [](Args& a, DravinkDriver* d) { a.Ptr(d).Word(1).Word(1).Word(kBad).Ptr(&money); }},
    {"ReadResult, Money",
     DRAVINK_READ_RESULT,
     {"01T0000001000000000500000"},
     [](Args& a, DravinkDriver* d) { a.Ptr(d).Word(1).Word(1).Ptr(&volume).Word(kBad); }},
    {"ReadTotal, Total",
     DRAVINK_READ_TOTAL,
     {},
     [](Args& a, DravinkDriver* d) {
       a.Ptr(d).Word(1).Word(1).Word(1).Word(kBad).Ptr(&other).Word(0).Word(0);
     }},
    {"ReadTotal, Other",
     DRAVINK_READ_TOTAL,
     {},
     [](Args& a, DravinkDriver* d) {
       a.Ptr(d).Word(1).Word(1).Word(1).Ptr(&total).Word(kBad).Word(0).Word(0);
     }},
    {"GetParam, ParamValue",
     DRAVINK_GET_PARAM,
     {},
     [](Args& a, DravinkDriver* d) { a.Ptr(d).Word(1).Word(kBad); }},
    {"GetName, result area",
     DRAVINK_GET_NAME,
     {},
     [](Args& a, DravinkDriver* d) { a.Word(kBad).Ptr(d); }},
};

DWORD WINAPI PollLineOne(void* d) {
  auto* self = static_cast<DravinkDriver*>(d);
  DravinkTrkState state{};
  self->Entries->GetState(&state, self, 1, 1, 0);
  return 0;
}

// A state request for line 1 on a thread of its own; false when it is
// still blocked long after its 10 ms pause.
bool OtherThreadGetsTheLine(DravinkDriver* driver) {
  const HANDLE thread = CreateThread(nullptr, 0, PollLineOne, driver, 0, nullptr);
  if (thread == nullptr) return false;
  const bool returned = WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return returned;
}

class BadPointer : public HostTest {};

TEST_F(BadPointer, TheHostGetsItsFaultAndTheLineStaysFree) {
  for (const BadPointerCase& c : kCases) {
    SCOPED_TRACE(c.what);
    driver = NewDriver();
    Entries().SetPrice(driver, 1, 1, 1, 0, 0, 45.60);
    ports.Reset();
    for (const char* reply : c.replies) ports.Answer(reply);
    Args args;
    c.args(args, driver);
    const auto raised = Catch([&]() noexcept { CallChecked(EntryAddress(driver, c.entry), args); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) << *raised;
    ASSERT_EQ(raised->params.size(), 2u);
    EXPECT_EQ(raised->params[0], 1u);  // a write
    EXPECT_EQ(raised->params[1], kBad);
    EXPECT_EQ(raised->cw, AsStored(kHostControlWord));
    EXPECT_EQ(raised->tags, kEmptyStack);
    // The dispenser was asked what the entry asks before it writes.
    EXPECT_EQ(ports.Frames().size(), c.replies.size());
    ports.Reset();
    EXPECT_TRUE(OtherThreadGetsTheLine(driver));
  }
}

// y = x * 3 on the x87 unit, as a Delphi host computes it.
double HostArithmetic(double x) {
  const double three = 3.0;
  double y;
  asm volatile("fldl %1\n\tfmull %2\n\tfstpl %0" : "=m"(y) : "m"(x), "m"(three));
  return y;
}

// A value the module left on the register stack at each fault would fill it
// after eight, and the host's next load would raise "floating point stack
// check" under its own control word.
TEST_F(BadPointer, AHundredFaultsInARowLeaveTheHostsArithmeticWhole) {
  Entries().SetPrice(driver, 1, 1, 1, 0, 0, 45.60);
  const Args args = Args().Ptr(driver).Word(1).Word(1).Word(kBad);
  const void* readCurrent = EntryAddress(driver, DRAVINK_READ_CURRENT);
  const uint16_t own = ControlWord();
  int faults = 0;
  for (int i = 0; i < 100; ++i) {
    ports.Answer("01L0000000150");
    ports.Answer("01R0000003100");
    // As the host's own handler resumes: nothing put right on its side.
    EXCEPTION_RECORD record;
    auto call = [&] { CallChecked(readCurrent, args); };
    faults +=
        dravink_seh_call([](void* c) { (*static_cast<decltype(call)*>(c))(); }, &call, &record);
  }
  EXPECT_EQ(faults, 100);
  EXPECT_EQ(ControlWord(), AsStored(kHostControlWord));
  EXPECT_EQ(TagWord(), kEmptyStack);
  double y = 0;
  const auto raised = Catch([&]() noexcept { y = HostArithmetic(2.0); });
  asm volatile("fninit\n\tfldcw %0" : : "m"(own));
  EXPECT_FALSE(raised.has_value()) << *raised;
  EXPECT_EQ(y, 6.0);
}

}  // namespace
}  // namespace dravink::wine
