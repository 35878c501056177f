/*
 * Carries the core's port operations out to the host's routine table and the host's callbacks back
 * into the core. Outgoing calls run under CallHost, which turns a structured exception from the
 * host into a HostException; callbacks run under AtBoundary, which does the reverse. view_ joins
 * the two directions: the host receives it as callback data, and CoreOf turns it back into the
 * driver. Bind must therefore come before either handler is registered.
 */
#include "win32/host_port_manager.h"

#include <stdexcept>

#include "driver/vm30.h"
#include "win32/boundary.h"
#include "win32/host_call.h"
#include "win32/module.h"

namespace dravink::win32 {

// Transfer hands the core's array to the host under the host's type; with equal sizes, element 1
// starts at the same byte for both.
static_assert(sizeof(link::TransferRequest) == sizeof(DravinkTransferRequest));

namespace {

// The routines the host calls back. The core registers exactly one of each,
// bound to its driver (ReplyCheckOf, ReopenPairOf); the host's data is that
// driver as the host knows it, and the core's routine is rebuilt from it.
TVM30& DriverOf(void* data) {
  return CoreOf(static_cast<DravinkDriver*>(data));
}

DravinkBool DRAVINK_CALL ReplyCheckEntry(void* data, uint32_t channel, const uint8_t* reply,
                                         int32_t ignored, const uint8_t* received,
                                         const uint8_t* expected) {
  // received and expected are read inside the guard, so an access violation on either still gets
  // the boundary's cleanup. The channel keeps its low byte only: 0x0102 reaches the core as 2.
  return AtBoundary([&]() -> DravinkBool {
    return ReplyCheckOf(DriverOf(data))(static_cast<uint8_t>(channel), reply, ignored, *received,
                                        *expected);
  });
}

void DRAVINK_CALL ReopenPairEntry(void* data, int32_t channel) {
  AtBoundary([&] { ReopenPairOf(DriverOf(data))(channel); });
}

// The host is given a fixed entry and view_, not the routine passed in. Another routine or another
// driver's data would be silently swapped for these, so a mismatch throws before the host is
// called.
template <class Method>
void RequireBound(const Method& given, const Method& expected) {
  if (given.code != expected.code || given.data != expected.data)
    throw std::logic_error("a routine the module cannot pass on");
}

}  // namespace

int32_t HostPortManager::GetError(int32_t channel) {
  return CallHost([&]() noexcept { return Table().GetError(host_, channel); });
}

void HostPortManager::SetError(int32_t channel, int32_t code) {
  CallHost([&]() noexcept { Table().SetError(host_, channel, code); });
}

void HostPortManager::SetStatus(int32_t channel, uint8_t status) {
  CallHost([&]() noexcept { Table().SetStatus(host_, channel, status); });
}

uint8_t HostPortManager::GetStatus(int32_t channel) {
  return CallHost([&]() noexcept { return Table().GetStatus(host_, channel); });
}

void HostPortManager::SetReplyCheck(int32_t channel, link::ReplyValidator validator) {
  RequireBound(validator, ReplyCheckOf(CoreOf(view_)));
  const DravinkReplyCheck check{&ReplyCheckEntry, view_};
  CallHost([&]() noexcept { Table().SetReplyCheck(host_, channel, check); });
}

void HostPortManager::SetReopenHandler(int32_t channel, link::ReopenHandler handler) {
  RequireBound(handler, ReopenPairOf(CoreOf(view_)));
  const DravinkReopenHandler reopen{&ReopenPairEntry, view_};
  CallHost([&]() noexcept { Table().SetReopenHandler(host_, channel, reopen); });
}

void HostPortManager::OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                               int32_t d) {
  CallHost([&]() noexcept { Table().OpenPort(host_, channel, a, speed, b, c, d); });
}

int32_t HostPortManager::Transfer(const link::TransferRequest* requests, int32_t count) {
  const auto* pair = reinterpret_cast<const DravinkTransferRequest*>(requests);
  return CallHost([&]() noexcept { return Table().Transfer(host_, pair, count); });
}

link::TransferRequest HostPortManager::MakeRequest(int32_t channel, int32_t channel2,
                                                   const uint8_t* frame, int32_t frameLength,
                                                   uint8_t* buffer, int32_t replyLength, int32_t a,
                                                   int32_t b) {
  // The host writes its result straight into the bytes of this local. If its routine raises,
  // CallHost throws and the partly filled request never reaches the caller.
  link::TransferRequest request;
  auto* result = reinterpret_cast<DravinkTransferRequest*>(request.bytes.data());
  CallHost([&]() noexcept {
    Table().MakeRequest(result, host_, channel, channel2, frame, frameLength, buffer, replyLength,
                        a, b);
  });
  return request;
}

}  // namespace dravink::win32
