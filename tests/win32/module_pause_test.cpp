// The module's pauses as a host sees them: a call lasts at least the pause
// it makes, and a thread that paused in the module neither keeps it loaded
// nor falls with it when the host unloads it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "elapsed.h"
#include "host_fixture.h"

namespace dravink::wine {
namespace {

class ModulePause : public HostTest {};

// With a port manager that answers at once.
TEST_F(ModulePause, ACallLastsAtLeastItsPause) {
  const struct {
    const char* name;
    std::vector<std::string> replies;
    std::function<void(const DravinkEntries&, DravinkDriver*)> call;
    double pause;  // ms
  } cases[] = {
      {"GetState, after its request",
       {"01S11"},
       [](auto& e, auto* d) {
         DravinkTrkState s;
         e.GetState(&s, d, 1, 1, 0);
       },
       10},
      {"ReadCurrent, between its two requests",
       {"01L0000001234", "01R0000000567"},
       [](auto& e, auto* d) {
         double money;
         e.ReadCurrent(d, 1, 1, &money);
       },
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ports.Reset();
    for (const std::string& reply : c.replies) ports.Answer(reply);
    EXPECT_GE(MillisecondsOf([&] { c.call(Entries(), driver); }), c.pause);
    EXPECT_EQ(ports.Frames().size(), c.replies.size());
    EXPECT_EQ(Entries().GetLinkStatus(driver, 1), DRAVINK_STATUS_GOOD);
  }
}

// The thread's timer outlives the module: the module goes at FreeLibrary,
// and the thread ends after it without running any of its code.
TEST_F(ModulePause, AThreadThatPausedLetsItsModuleGo) {
  std::unique_ptr<Module> module = Module::FreshCopy();
  DravinkDriver* copied = module->GetVM30()(0, kWindow, ports.Host());
  ports.Answer("01S11");
  struct Host {
    DravinkDriver* driver;
    HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE unloaded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static DWORD WINAPI Run(void* p) {
      Host& host = *static_cast<Host*>(p);
      DravinkTrkState state;
      host.driver->Entries->GetState(&state, host.driver, 1, 1, 0);
      SetEvent(host.paused);
      WaitForSingleObject(host.unloaded, INFINITE);
      return 0;  // the thread ends, its timer with it
    }
  } host{copied};
  HANDLE thread = CreateThread(nullptr, 0, &Host::Run, &host, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Long enough for any machine.
  ASSERT_EQ(WaitForSingleObject(host.paused, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(ports.Frames().size(), 1u);

  const HMODULE handle = module->Handle();
  module.reset();
  wchar_t name[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(handle, name, MAX_PATH), 0u) << "the module is still loaded";
  SetEvent(host.unloaded);
  EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(thread);
  CloseHandle(host.paused);
  CloseHandle(host.unloaded);
}

}  // namespace
}  // namespace dravink::wine
