// `watch`: every address of every line polled again and again, each line on
// its own thread, with the running counters while a dispenser fuels.
#pragma once

#include <cstdint>

#include "cli/session/session.h"

namespace dravink::cli {

// On a terminal one table redrawn in place; otherwise, or with --json, one
// record per poll. Its status is the worst of its polls.
int RunWatch(Session& session, int32_t interval, int32_t count);

}  // namespace dravink::cli
