// `shell`: commands one per line on one session, as the command line takes them.
#pragma once

#include <istream>

#include "cli/session/session.h"

namespace dravink::cli {

// Commands from in; a prompt on stderr when standard input is a terminal.
// Its status is the last failure's.
int RunShell(Session& session, std::istream& in);

}  // namespace dravink::cli
