// Entries built on other entries reach them through the driver's table as
// the host sees it: a host that puts a table of its own in the driver's
// first word, one entry replaced, has its replacement called. And the
// routines the module registers with the port manager carry that driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "raised.h"
#include "text.h"

namespace dravink::wine {
namespace {

// What a replacement saw. Each forwards to the module's own entry.
struct Seen {
  int calls = 0;
  std::vector<int64_t> args;
};
// Kept at namespace scope because the spies are plain functions in a C table, with no object of
// their own to write to.
Seen seen;
const DravinkEntries* module;

// Goes through uintptr_t so that a 32-bit address is widened with zeros, not with its sign bit.
int64_t Address(const void* p) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

// Records first and forwards second, so the call counts even when the module's entry raises. It
// forwards through module, not through self's table, where it would find itself again and recurse
// without end. Each call replaces the argument list, so after two calls seen holds calls 2 and the
// second call's arguments.
uint8_t DRAVINK_CALL StopSpy(DravinkSelf self, int32_t line, int32_t addr, DravinkBoolArg send) {
  seen = {seen.calls + 1, {line, addr, send}};
  return module->Stop(self, line, addr, send);
}
uint8_t DRAVINK_CALL StopExSpy(DravinkSelf self, int32_t line, int32_t addr, int32_t third,
                               DravinkBoolArg send) {
  seen = {seen.calls + 1, {line, addr, third, send}};
  return module->StopEx(self, line, addr, third, send);
}
void DRAVINK_CALL StartSpy(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                           DravinkBoolArg noSend) {
  seen = {seen.calls + 1, {line, addr, nozzle, noSend}};
  module->Start(self, line, addr, nozzle, noSend);
}
uint16_t DRAVINK_CALL PollStatusSpy(DravinkSelf self, int32_t line, int32_t addr) {
  seen = {seen.calls + 1, {line, addr}};
  return module->PollStatus(self, line, addr);
}
// Records where money points, not its value, to show that the caller's own pointer was passed on.
double DRAVINK_CALL ReadCurrentSpy(DravinkSelf self, int32_t line, int32_t addr, double* money) {
  seen = {seen.calls + 1, {line, addr, Address(money)}};
  return module->ReadCurrent(self, line, addr, money);
}
// The exception is continuable (flags 0), so the return is reached only if a handler resumes here.
uint16_t DRAVINK_CALL PollStatusRaising(DravinkSelf, int32_t, int32_t) {
  RaiseException(0xE0001234, 0, 0, nullptr);
  return 0;
}

class TableTest : public HostTest {
 protected:
  // Must run while the driver holds the module's table, since module is read from there. own
  // starts as a full copy, so entries a test leaves alone still lead into the module.
  void SetUp() override {
    module = driver->Entries;
    own = *module;
    seen = {};
  }
  // The host's own table in the driver's first word from now on.
  void UseOwnTable() { driver->Entries = &own; }
  // own belongs to the fixture, so the driver must not be left pointing at it.
  void TearDown() override { driver->Entries = module; }

  DravinkEntries own;
  double volume = -1, money = -1;
  DravinkTrkState state{};
};

TEST_F(TableTest, EntriesCallTheEntriesOfTheHostsTable) {
  const struct {
    const char* what;
    std::function<void(DravinkEntries&)> replace;
    std::function<void()> call;
    std::function<std::vector<int64_t>()> expected;
  } cases[] = {
      {"StopEx calls Stop", [](DravinkEntries& t) { t.Stop = StopSpy; },
       [&] { own.StopEx(driver, 1, 3, 7, 0); },
       [] {
         // StopEx's third argument, 7, does not reach Stop: 1, 3, 7, 0 becomes 1, 3, 0.
         return std::vector<int64_t>{1, 3, 0};
       }},
      {"StopEx2 calls StopEx", [](DravinkEntries& t) { t.StopEx = StopExSpy; },
       [&] { own.StopEx2(driver, 2, 4, 9, 0); },
       [] {
         // All four arguments pass unchanged. The spy then forwards to the module's StopEx, but
         // the count stays 1 because Stop is not replaced in this case.
         return std::vector<int64_t>{2, 4, 9, 0};
       }},
      {"SelectNozzle calls Start, no send", [](DravinkEntries& t) { t.Start = StartSpy; },
       [&] { own.SelectNozzle(driver, 1, 2, 5); },
       [] {
         // The last 1 is noSend, which SelectNozzle adds itself.
         return std::vector<int64_t>{1, 2, 5, 1};
       }},
      {"GetState calls PollStatus", [](DravinkEntries& t) { t.PollStatus = PollStatusSpy; },
       [&] { own.GetState(&state, driver, 3, 1, 4); },
       [] {
         return std::vector<int64_t>{3, 1};
       }},
      {"ReadResult calls ReadCurrent while fuelling",
       [](DravinkEntries& t) { t.ReadCurrent = ReadCurrentSpy; },
       [&] {
         // ReadResult takes the ReadCurrent path only once the driver has seen this state, so a
         // scripted poll comes first. A failed ASSERT leaves just this lambda, and the call count
         // below then fails as well.
         ports.Answer("01S52");  // fuelling on nozzle 2: 0xD2
         module->GetState(&state, driver, 1, 1, 0);
         ASSERT_EQ(state.StateCode, 0xD2);
         own.ReadResult(driver, 1, 1, &volume, &money);
       },
       [&] {
         return std::vector<int64_t>{1, 1, Address(&money)};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Repeated for each case to get an unmodified table copy and a cleared seen.
    SetUp();
    c.replace(own);
    UseOwnTable();
    c.call();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.args, c.expected());
    // Must precede the next SetUp: otherwise module would become own, and a spy would forward to
    // itself.
    TearDown();
    ports.Reset();
  }
}

TEST_F(TableTest, AReplacementsOwnExceptionReachesTheHostUnchanged) {
  own.PollStatus = PollStatusRaising;
  UseOwnTable();
  const auto raised = Catch([&]() noexcept { own.GetState(&state, driver, 1, 1, 0); });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->code, 0xE0001234u);
}

TEST_F(TableTest, TheModulesOwnErrorComesBackThroughTheTableAsItself) {
  own.PollStatus = PollStatusSpy;
  UseOwnTable();
  // The reply is well framed and still reaches the validator; only the result, 5, makes the
  // exchange fail.
  ports.Script({TestPortManager::Framed("01S11"), 5});  // Transfer fails
  const auto raised = Catch([&]() noexcept { own.GetState(&state, driver, 1, 1, 0); });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->code, DRAVINK_EXCEPTION_SERIAL_IO);
  EXPECT_EQ(raised->Message(), Cp1251("Невозможно выполнить запрос состояния ТРК"));
  // One call proves that the error passed through the replacement on its way out.
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(TableTest, RegisteredRoutinesCarryTheDriverAsTheHostKnowsIt) {
  DravinkDriver* other = NewDriver();
  for (DravinkDriver* d : {driver, other}) {
    // Both drivers register for the same channels and the later one replaces the earlier, so the
    // checks belong inside the loop. After it, only other would be found.
    d->Entries->InitLine(d, 1);
    DravinkTrkState s;
    d->Entries->GetState(&s, d, 1, 1, 0);
    EXPECT_EQ(ports.ReopenHandlerOf(1).Data, d);
    EXPECT_EQ(ports.ReopenHandlerOf(2).Data, d);
    EXPECT_EQ(ports.ReplyCheckOf(2).Data, d);
  }
}

}  // namespace
}  // namespace dravink::wine
