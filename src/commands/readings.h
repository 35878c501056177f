// Readings: running counters (L, R), the result of a fuelling (T) and a
// nozzle's totalizer (C).
#pragma once

#include <cstdint>

#include "driver/vm30.h"

namespace dravink::commands {

double ReadCurrent(TVM30& driver, int32_t line, int32_t addr, double& money);               // 9
void ReadResult(TVM30& driver, int32_t line, int32_t addr, double& volume, double& money);  // 6
void ReadTotal(TVM30& driver, int32_t line, int32_t addr, int32_t nozzle, double& total,
               uint64_t& other, int32_t, int32_t);  // 7

}  // namespace dravink::commands
