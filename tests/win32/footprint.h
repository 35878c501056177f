// What the Wine tests of what outlives a call share: the private memory the
// process has committed, its open handles, and a host port manager that
// keeps nothing per call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "dravink/host.h"
#include "raised.h"

namespace dravink::wine {

// Private memory committed in the process.
inline long CommittedBytes() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  long bytes = 0;
  MEMORY_BASIC_INFORMATION m;
  for (auto* at = static_cast<char*>(system.lpMinimumApplicationAddress);
       at < system.lpMaximumApplicationAddress && VirtualQuery(at, &m, sizeof m) == sizeof m;
       at = static_cast<char*>(m.BaseAddress) + m.RegionSize) {
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) bytes += static_cast<long>(m.RegionSize);
  }
  return bytes;
}

// Handles open in the process, each handle value tried. Not the next handle
// Wine gives (the lowest free one): a handle closed below one left behind
// hides it.
inline int OpenHandles() {
  int open = 0;
  for (uintptr_t value = 4; value < 4 * 16384; value += 4) {
    DWORD flags;
    open += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  }
  return open;
}

// A host port manager through which nothing ever arrives, that keeps
// nothing per call (the test counts every byte), and that raises the host's
// exception once where it is asked to.
struct SilentPorts {
  DravinkPortManager host{&Table()};  // first: what the driver holds
  int raiseAt = 0;                    // a position, once

  static SilentPorts& Of(DravinkPortManager* self) { return *reinterpret_cast<SilentPorts*>(self); }
  static void RaiseIfAsked(DravinkPortManager* self, int position) {
    if (Of(self).raiseAt != position) return;
    Of(self).raiseAt = 0;
    RaiseHost(HostError(EXCEPTION_NONCONTINUABLE, {static_cast<ULONG_PTR>(position)}));
  }
  static int32_t DRAVINK_CALL GetError(DravinkPortManager*, int32_t) { return 0; }
  static uint8_t DRAVINK_CALL GetStatus(DravinkPortManager*, int32_t) {
    return DRAVINK_STATUS_NO_ANSWER;
  }
  static void DRAVINK_CALL SetReplyCheck(DravinkPortManager* self, int32_t, DravinkReplyCheck) {
    RaiseIfAsked(self, DRAVINK_PM_SET_REPLY_CHECK);
  }
  static int32_t DRAVINK_CALL Transfer(DravinkPortManager* self, const DravinkTransferRequest*,
                                       int32_t) {
    RaiseIfAsked(self, DRAVINK_PM_TRANSFER);
    return 0;
  }
  static void DRAVINK_CALL MakeRequest(DravinkTransferRequest* result, DravinkPortManager*, int32_t,
                                       int32_t, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t,
                                       int32_t) {
    *result = {};
  }
  static void DRAVINK_CALL Unused() { std::abort(); }
  static const DravinkPortManagerTable& Table() {
    static const DravinkPortManagerTable table = [] {
      DravinkPortManagerTable t;
      auto* slots = reinterpret_cast<DravinkPortUnused*>(&t);
      for (int i = 0; i < DRAVINK_PM_POSITIONS; ++i) slots[i] = &Unused;
      t.GetError = &GetError;
      t.GetStatus = &GetStatus;
      t.SetReplyCheck = &SetReplyCheck;
      t.Transfer = &Transfer;
      t.MakeRequest = &MakeRequest;
      return t;
    }();
    return table;
  }
};

}  // namespace dravink::wine
