// State polling: the S request, the state code of each line, and what the
// host is told in the TrkState record.
#pragma once

#include <cstdint>

#include "driver/vm30.h"
#include "link/line_facts.h"

namespace dravink::commands {

// What PollStatus returns when the reply was not good: no class, so that no
// caller mistakes a silent dispenser for a free one.
using link::kStateFree;
using link::kStateUnknown;

// The state code an S reply's status character c and nozzle digit n (its
// value, byte - '0') give. kKeepsCode: an unknown character leaves the line's
// code as it was; kUndecodable: the nozzle does not fit the code, and the
// reply fails.
inline constexpr int kKeepsCode = -1;
inline constexpr int kUndecodable = -2;
int CodeOfStatus(uint8_t c, uint8_t n);

// Entry 10: polls Addr on Line; the state code in the low byte. Takes no lock.
uint16_t PollStatus(TVM30& driver, int32_t line, int32_t addr);

// Entry 21: the host's state query, under the line's lock.
void GetState(TVM30& driver, TrkState& result, int32_t line, int32_t addr, int32_t ignored);

}  // namespace dravink::commands
