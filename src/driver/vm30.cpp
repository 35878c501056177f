/*
 * Sets up a driver's tables, connects it to the link layer and makes it the current one. The
 * constructor fills the per-line tables, and Publish then puts the driver at the head of the chain
 * linked by Older. For each exchange, ExchangeOn bundles the port manager, the reply check and the
 * line's link status. The callbacks get the driver back as an untyped pointer, so it must stay
 * alive while the port manager holds them.
 */
#include "driver/vm30.h"

#include <cstddef>

#include "driver/operation_table.h"
#include "link/line_setup.h"
#include "platform/cp1251.h"

namespace dravink {

// The tables keep a fixed layout: 32 lines each, in declaration order.
static_assert(sizeof(TVM30::Prices) == kLines * kPriceSlots * 4);
static_assert(offsetof(TVM30, Operations) == 0);
// Counted from Prices, whose size is 32 * 6 * 4 = 768 bytes, the byte tables start at 768, 800,
// 832 and 864, and SplitNozzles at 896.
static_assert(offsetof(TVM30, LinkStatus) == offsetof(TVM30, Prices) + sizeof(TVM30::Prices));
static_assert(offsetof(TVM30, DispState) == offsetof(TVM30, LinkStatus) + kLines);
static_assert(offsetof(TVM30, SelNozzle) == offsetof(TVM30, DispState) + kLines);
static_assert(offsetof(TVM30, PollSkips) == offsetof(TVM30, SelNozzle) + kLines);
static_assert(offsetof(TVM30, SplitNozzles) == offsetof(TVM30, PollSkips) + kLines);
// Entries count from 0, so an entry inserted or removed ahead of GetState stops the build here.
static_assert(offsetof(OperationTable, GetState) == 21 * sizeof(void*));
static_assert(offsetof(OperationTable, AddMenu) == 24 * sizeof(void*));

std::atomic<TVM30*> CurrentDriver{nullptr};
std::atomic<bool> FirstMenu{true};

EAbstractError::EAbstractError() noexcept : Exception("Abstract Error"_cp1251) {}

// Only bit 7 of flags is read: 0x80 turns SplitNozzles on, 0x7F leaves it off.
TVM30::TVM30(uint32_t flags, link::PortManager* portManager, platform::Pause& pause,
             const OperationTable& operations)
    : Operations(&operations),
      PortManager(portManager),
      Prices{},
      LinkStatus{},
      DispState{},
      SelNozzle{},
      PollSkips{},
      SplitNozzles((flags & 0x80u) != 0),
      LineLock{},
      Pauses(&pause),
      Older(nullptr),
      StatePolled{} {
  for (int32_t line = 1; line <= kLines; ++line) {
    for (auto& price : Prices[line]) price.store(0, std::memory_order_relaxed);
    LinkStatus[line].store(1, std::memory_order_relaxed);
    // Equals kStateFree, so AcceptsPreset already holds before the first poll.
    DispState[line].store(0xC0, std::memory_order_relaxed);
    // Slot 1 is a valid price slot; while its price is still 0, ReadCurrent limits the money to 0.
    SelNozzle[line].store(1, std::memory_order_relaxed);
    PollSkips[line].store(0, std::memory_order_relaxed);
    StatePolled[line].store(0, std::memory_order_relaxed);
  }
}

namespace {
bool CheckReplyFor(void* data, uint8_t channel, const uint8_t* reply, int32_t,
                   const uint8_t& received, const uint8_t& expected) {
  auto& driver = *static_cast<TVM30*>(data);
  // The exchange this thread runs on the channel goes by it, and only that one.
  return link::CheckReply(*driver.PortManager, channel, reply, received, expected,
                          link::VerdictFor(channel));
}

void ReopenPairFor(void* data, int32_t channel) {
  link::ReopenPair(*static_cast<TVM30*>(data)->PortManager, channel);
}
}  // namespace

link::ReplyValidator ReplyCheckOf(TVM30& driver) {
  return {&CheckReplyFor, &driver};
}

link::ReopenHandler ReopenPairOf(TVM30& driver) {
  return {&ReopenPairFor, &driver};
}

link::LineExchange ExchangeOn(TVM30& driver, int32_t line) {
  return {*driver.PortManager, ReplyCheckOf(driver), static_cast<uint8_t>(line),
          driver.LinkStatus[line]};
}

void Publish(TVM30& driver, toolkit::WindowHandle appWindow) {
  toolkit::Application::SetHandle(appWindow);
  // Each driver keeps the one before it, so every driver stays reachable.
  driver.Older = CurrentDriver.exchange(&driver);
}

}  // namespace dravink
