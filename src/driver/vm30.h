// The driver object: the whole state of one driver, in fixed tables of 32
// lines, and the operation table through which the host reaches it. It sits
// above the link and the platform layers and below the commands.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "driver/errors.h"
#include "link/exchange.h"
#include "link/port_manager.h"
#include "platform/line_lock.h"
#include "platform/pause.h"
#include "platform/toolkit.h"

namespace dravink {

inline constexpr int32_t kLines = 32;
inline constexpr int32_t kPriceSlots = 6;

constexpr bool IsLine(int32_t line) {
  return line >= 1 && line <= kLines;
}
constexpr bool IsPriceSlot(int32_t slot) {
  return slot >= 1 && slot <= kPriceSlots;
}

// What GetState writes; bytes 2 to 13 keep the caller's content.
struct TrkState {
  uint16_t StateCode;
  uint8_t Reserved[12];
  uint16_t StateNozzle;
};
static_assert(sizeof(TrkState) == 16);

struct OperationTable;

// One table element per line, indexed by Line 1..32. Callers check the range
// first (IsLine); the tables are never indexed with anything else.
template <class T>
struct PerLine {
  std::array<T, kLines> slot;
  T& operator[](int32_t line) { return slot[static_cast<std::size_t>(line - 1)]; }
  const T& operator[](int32_t line) const { return slot[static_cast<std::size_t>(line - 1)]; }
};

// Elements written outside the line's lock by design are relaxed atomics:
// the same size and layout, no data race.
using Byte = std::atomic<uint8_t>;
using Price = std::atomic<int32_t>;
static_assert(sizeof(Byte) == 1 && Byte::is_always_lock_free);
static_assert(sizeof(Price) == 4 && Price::is_always_lock_free);

class TVM30 {
 public:
  // The operation table comes first, where the runtime keeps a class's table.
  const OperationTable* Operations;
  link::PortManager* PortManager;
  PerLine<std::array<Price, kPriceSlots>> Prices;  // hundredths
  PerLine<Byte> LinkStatus;
  PerLine<Byte> DispState;
  PerLine<Byte> SelNozzle;
  PerLine<Byte> PollSkips;
  bool SplitNozzles;
  PerLine<platform::LineLock> LineLock;
  platform::Pause* Pauses;
  TVM30* Older;  // the driver created before this one; drivers are never freed
  // Whether the line's last GetState polled (1) or answered from DispState
  // (0); written and read under the line's lock.
  PerLine<Byte> StatePolled;

  // Every table at its value at creation; operations is the driver's table.
  TVM30(uint32_t flags, link::PortManager* portManager, platform::Pause& pause,
        const OperationTable& operations);
  TVM30(const TVM30&) = delete;
  TVM30& operator=(const TVM30&) = delete;

  Price& PriceOf(int32_t line, int32_t slot) {
    return Prices[line][static_cast<std::size_t>(slot - 1)];
  }
};

// The routines of a driver that the port manager calls back: CheckReply,
// which also records its verdict for the exchange the calling thread runs,
// and ReopenPair.
link::ReplyValidator ReplyCheckOf(TVM30& driver);
link::ReopenHandler ReopenPairOf(TVM30& driver);

// An exchange on line of driver; the caller has checked IsLine(line).
link::LineExchange ExchangeOn(TVM30& driver, int32_t line);

// Module-wide values.
extern std::atomic<TVM30*> CurrentDriver;  // the driver created last
extern std::atomic<bool> FirstMenu;        // the menu entry may still be added

// Makes driver current, after the application window is set to appWindow;
// the driver is complete by then, whoever reads it next.
void Publish(TVM30& driver, toolkit::WindowHandle appWindow);

}  // namespace dravink
