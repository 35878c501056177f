// `demo`: a whole fuelling on the built-in simulator, step by step.
#pragma once

#include "cli/session/session.h"

namespace dravink::cli {

int RunDemo(Session& session);

}  // namespace dravink::cli
