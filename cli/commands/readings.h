// The readings: the state, the running and final figures, a totalizer.
#pragma once

#include <cstdint>

#include "cli/session/session.h"

namespace dravink::cli {

// `state`.
int State(Session& session);

// `current`, or `result` when result: the running figures as the dispenser
// sent them, after a state poll that selects the nozzle that fuels.
int Counters(Session& session, bool result);

// `total NOZZLE`.
int Total(Session& session, int32_t nozzle);

}  // namespace dravink::cli
