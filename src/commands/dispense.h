// Prices, nozzle selection, dose presets, start and stop: G, B, V and M.
#pragma once

#include <cstdint>

#include "driver/vm30.h"
#include "link/line_facts.h"

namespace dravink::commands {

// The presets' gate: outside it they return without a word.
using link::AcceptsPreset;

// The hundredths SetPrice stores for price; INT32_MIN when they do not fit.
int32_t PriceHundredths(double price);

void SetPrice(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, int32_t, int32_t,
              double price);                                                         // 11
void SelectNozzle(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle);        // 15
void Start(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, bool noSend);  // 19
void SetDoseVolume(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, int32_t,
                   double volume);  // 13
void SetDoseMoney(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, int32_t,
                  double money);                                                       // 14
uint8_t Stop(TVM30& driver, int32_t line, int32_t addr, bool send);                    // 4
uint8_t StopEx(TVM30& driver, int32_t line, int32_t addr, int32_t, bool send);         // 22
uint8_t StopEx2(TVM30& driver, int32_t line, int32_t addr, int32_t third, bool send);  // 23

}  // namespace dravink::commands
