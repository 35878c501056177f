// A host whose port manager calls the driver again from inside Transfer:
// the holds of the line's lock nest, 32 at most on one thread. The locking
// entry that would take a 33rd gets DRAVINK_EXCEPTION_INTERNAL and sends
// nothing; the 32 calls around it end as ever, and the lock is free after.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "free_line.h"
#include "module.h"
#include "own_ports.h"
#include "raised.h"

namespace dravink::wine {
namespace {

// Each Transfer calls GetState on the same line once more, and records what
// that call raised; nothing ever arrives.
struct Nesting {
  DravinkPortManager host{&PortTableOf<Nesting>()};  // first: what the driver holds
  DravinkDriver* driver = nullptr;
  int depth = 0;  // Transfers under way
  int transfers = 0;
  std::vector<DWORD> raised;  // by each nested GetState, innermost first

  static Nesting& Of(DravinkPortManager* self) { return *reinterpret_cast<Nesting*>(self); }
  static int32_t DRAVINK_CALL GetError(DravinkPortManager*, int32_t) { return 0; }
  static uint8_t DRAVINK_CALL GetStatus(DravinkPortManager*, int32_t) {
    return DRAVINK_STATUS_NO_ANSWER;
  }
  static void DRAVINK_CALL SetReplyCheck(DravinkPortManager*, int32_t, DravinkReplyCheck) {}
  static void DRAVINK_CALL MakeRequest(DravinkTransferRequest* result, DravinkPortManager*, int32_t,
                                       int32_t, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t,
                                       int32_t) {
    std::memset(result->Bytes, 0, sizeof result->Bytes);
  }
  static int32_t DRAVINK_CALL Transfer(DravinkPortManager* self, const DravinkTransferRequest*,
                                       int32_t) {
    Nesting& n = Of(self);
    ++n.transfers;
    if (n.depth < 40) {
      ++n.depth;
      const auto raised = Catch([&]() noexcept {
        DravinkTrkState state{};
        n.driver->Entries->GetState(&state, n.driver, 1, 1, 4);
      });
      n.raised.push_back(raised ? raised->code : 0);
      --n.depth;
    }
    return 0;
  }
};

TEST(NestedHolds, TheThirtyThirdHoldOfAThreadGetsTheInternalException) {
  Nesting ports;
  ports.driver = Module::Get().GetVM30()(0, nullptr, &ports.host);
  const auto outer = Catch([&]() noexcept {
    DravinkTrkState state{};
    ports.driver->Entries->GetState(&state, ports.driver, 1, 1, 4);
  });
  EXPECT_FALSE(outer.has_value()) << *outer;
  // The outer call and 31 nested ones reached Transfer; the 32nd nested
  // GetState, the thread's 33rd hold, sent nothing.
  EXPECT_EQ(ports.transfers, 32);
  std::vector<DWORD> expected(32, 0);
  expected[0] = DRAVINK_EXCEPTION_INTERNAL;
  EXPECT_EQ(ports.raised, expected);
  EXPECT_TRUE(LineFreeForAnotherThread(ports.driver, 1));
}

}  // namespace
}  // namespace dravink::wine
