// A test's own host port manager, P: a struct whose first member is its
// DravinkPortManager, with static __stdcall routines named as the table's
// positions. The table calls those P has and aborts at every other position.
#pragma once

#include <windows.h>

#include <cstdlib>

#include "dravink/host.h"
#include "raised.h"

namespace dravink::wine {

inline void DRAVINK_CALL AbortAtUnusedPosition() {
  std::abort();
}

template <class P>
const DravinkPortManagerTable& PortTableOf() {
  static const DravinkPortManagerTable table = [] {
    DravinkPortManagerTable t;
    auto* slots = reinterpret_cast<DravinkPortUnused*>(&t);
    for (int i = 0; i < DRAVINK_PM_POSITIONS; ++i) slots[i] = &AbortAtUnusedPosition;
    if constexpr (requires { &P::GetError; }) t.GetError = &P::GetError;
    if constexpr (requires { &P::SetError; }) t.SetError = &P::SetError;
    if constexpr (requires { &P::SetStatus; }) t.SetStatus = &P::SetStatus;
    if constexpr (requires { &P::GetStatus; }) t.GetStatus = &P::GetStatus;
    if constexpr (requires { &P::SetReplyCheck; }) t.SetReplyCheck = &P::SetReplyCheck;
    if constexpr (requires { &P::SetReopenHandler; }) t.SetReopenHandler = &P::SetReopenHandler;
    if constexpr (requires { &P::OpenPort; }) t.OpenPort = &P::OpenPort;
    if constexpr (requires { &P::Transfer; }) t.Transfer = &P::Transfer;
    if constexpr (requires { &P::MakeRequest; }) t.MakeRequest = &P::MakeRequest;
    return t;
  }();
  return table;
}

// A host port manager through which nothing ever arrives, that keeps
// nothing per call (the test counts every byte), and that raises the host's
// exception once where it is asked to.
struct SilentPorts {
  DravinkPortManager host{&PortTableOf<SilentPorts>()};  // first: what the driver holds
  int raiseAt = 0;                                       // a position, once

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
};

}  // namespace dravink::wine
