// `init`: the initialization dialog's run on the terminal, for the pair of --line.
#pragma once

#include "cli/session/session.h"

namespace dravink::cli {

int RunInit(Session& session);

}  // namespace dravink::cli
