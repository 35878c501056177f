// `scan`: which addresses answer, on every line at once.
#pragma once

#include <cstdint>

#include "cli/session/session.h"

namespace dravink::cli {

// What a scan waits for a reply beyond its time on the wire over serial
// devices, unless told (--timeout): real dispensers take tens of
// milliseconds to answer. It names those whose reply came later.
inline constexpr int32_t kScanTimeout = 50;

// Polls addresses from to to once on every line, the lines at once, and
// lists those that answer. 0 when one does, 3 when none, 1 when a line's
// device failed (that line stops, the others finish).
int RunScan(Session& session, int32_t from, int32_t to);

}  // namespace dravink::cli
