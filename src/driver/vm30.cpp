#include "driver/vm30.h"

#include <cstddef>

#include "driver/operation_table.h"
#include "platform/cp1251.h"

namespace dravink {

// The tables keep a fixed layout: 32 lines each, in declaration order.
static_assert(sizeof(TVM30::Prices) == kLines * kPriceSlots * 4);
static_assert(offsetof(TVM30, Operations) == 0);
static_assert(offsetof(TVM30, LinkStatus) == offsetof(TVM30, Prices) + sizeof(TVM30::Prices));
static_assert(offsetof(TVM30, DispState) == offsetof(TVM30, LinkStatus) + kLines);
static_assert(offsetof(TVM30, SelNozzle) == offsetof(TVM30, DispState) + kLines);
static_assert(offsetof(TVM30, PollSkips) == offsetof(TVM30, SelNozzle) + kLines);
static_assert(offsetof(TVM30, SplitNozzles) == offsetof(TVM30, PollSkips) + kLines);
static_assert(offsetof(OperationTable, GetState) == 21 * sizeof(void*));
static_assert(offsetof(OperationTable, AddMenu) == 24 * sizeof(void*));

std::atomic<TVM30*> CurrentDriver{nullptr};
std::atomic<bool> FirstMenu{true};

EAbstractError::EAbstractError() noexcept : Exception("Abstract Error"_cp1251) {}

TVM30::TVM30(uint32_t flags, link::PortManager* portManager, platform::Pause& pause)
    : Operations(&kVM30Operations),
      PortManager(portManager),
      Prices{},
      LinkStatus{},
      DispState{},
      SelNozzle{},
      PollSkips{},
      SplitNozzles((flags & 0x80u) != 0),
      LineLock{},
      Pauses(&pause),
      Older(nullptr) {
  for (int32_t line = 1; line <= kLines; ++line) {
    for (auto& price : Prices[line]) price.store(0, std::memory_order_relaxed);
    LinkStatus[line].store(1, std::memory_order_relaxed);
    DispState[line].store(0xC0, std::memory_order_relaxed);
    SelNozzle[line].store(1, std::memory_order_relaxed);
    PollSkips[line].store(0, std::memory_order_relaxed);
  }
}

TVM30* NewDriver(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager,
                 platform::Pause& pause) {
  auto* driver = new TVM30(flags, portManager, pause);  // lives until the module is unloaded
  toolkit::Application::SetHandle(appWindow);
  // Each driver keeps the one before it, so every driver stays reachable.
  driver->Older = CurrentDriver.exchange(driver);
  return driver;
}

}  // namespace dravink
