// Whether a driver's line is free: the lock a raising or interrupted
// operation took must have been left.
#pragma once

#include <cstdint>

#include "dravink/host.h"

namespace dravink::wine {

// Calls Stop(line, address 1, Send false) on a thread of its own: it takes
// the line's lock and returns at once, unless the lock is still held.
bool LineFreeForAnotherThread(DravinkDriver* driver, int32_t line);

}  // namespace dravink::wine
