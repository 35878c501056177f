// The shape of a driver's operation table: 25 entries in the host's order.
// The host calls them by position; entries that call entries go through the
// driver's table, so a replaced entry is the one that runs. The driver's own
// table is filled above the commands (table/vm30_table.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/vm30.h"

namespace dravink {

// Plain function pointers that take the driver explicitly, so a replacement entry needs the same
// signature but no class of its own.
struct OperationTable {
  void (*Reserved0)(TVM30&);                                                              // 0
  void (*GetName)(TVM30&, uint8_t* result);                                               // 1
  void (*SetLinkStatus)(TVM30&, int32_t line, int32_t status);                            // 2
  uint8_t (*GetLinkStatus)(TVM30&, int32_t line);                                         // 3
  uint8_t (*Stop)(TVM30&, int32_t line, int32_t addr, bool send);                         // 4
  void (*Nop5)(TVM30&, int32_t);                                                          // 5
  // After a failed exchange the outputs keep the caller's values. The money is decoded before the
  // volume, so a bad volume field leaves the new money beside the old volume.
  void (*ReadResult)(TVM30&, int32_t line, int32_t addr, double& volume, double& money);  // 6
  // Asks for the larger of addr and nozzle: 2 and 5 ask for nozzle 5. Above 9 it raises, and other
  // comes back as 0.
  void (*ReadTotal)(TVM30&, int32_t line, int32_t addr, int32_t nozzle, double& total,
                    uint64_t& other, int32_t, int32_t);                                 // 7
  void (*Nop8)(TVM30&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);  // 8
  // Returns the volume; money stays untouched when the L request fails. ReadResult calls this
  // entry before taking the line's lock, because the entry takes it itself.
  double (*ReadCurrent)(TVM30&, int32_t line, int32_t addr, double& money);             // 9
  // GetState calls this with the line's lock already held and keeps only the low byte of the
  // result.
  uint16_t (*PollStatus)(TVM30&, int32_t line, int32_t addr);                           // 10
  void (*SetPrice)(TVM30&, int32_t line, int32_t addr, int32_t nozzle, int32_t, int32_t,
                   double price);                    // 11
  void (*Nop12)(TVM30&, int32_t, int32_t, int32_t);  // 12
  void (*SetDoseVolume)(TVM30&, int32_t line, int32_t addr, int32_t nozzle, int32_t,
                        double volume);  // 13
  void (*SetDoseMoney)(TVM30&, int32_t line, int32_t addr, int32_t nozzle, int32_t,
                       double money);                                                    // 14
  void (*SelectNozzle)(TVM30&, int32_t line, int32_t addr, int32_t nozzle);              // 15
  void (*InitLine)(TVM30&, int32_t line);                                                // 16
  void (*Nop17)(TVM30&, int32_t, int32_t, int32_t);                                      // 17
  void (*Nop18)(TVM30&, int32_t, int32_t, int32_t, int32_t);                             // 18
  void (*Start)(TVM30&, int32_t line, int32_t addr, int32_t nozzle, bool noSend);        // 19
  bool (*GetParam)(TVM30&, int32_t paramNo, int32_t& paramValue);                        // 20
  // With SplitNozzles set, an address that matches neither the state's nozzle nor the selected one
  // gets the stored code while the line's skip count goes 1, 2, 3, 4; at 5 the line is polled and
  // the count returns to 0.
  void (*GetState)(TVM30&, TrkState& result, int32_t line, int32_t addr, int32_t);       // 21
  uint8_t (*StopEx)(TVM30&, int32_t line, int32_t addr, int32_t, bool send);             // 22
  uint8_t (*StopEx2)(TVM30&, int32_t line, int32_t addr, int32_t third, bool send);      // 23
  void (*AddMenu)(TVM30&, toolkit::MenuItem* mainItems, toolkit::MenuFactory* addItem);  // 24
};

inline constexpr std::size_t kEntryCount = 25;
// Catches an entry added or dropped without changing the count, but not two entries swapped. With
// 8-byte pointers the table takes 200 bytes.
static_assert(sizeof(OperationTable) == kEntryCount * sizeof(void (*)()));

}  // namespace dravink
