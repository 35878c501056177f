// --version: the program's own, and with --module which Dravink.dll that is.
#pragma once

#include <ostream>
#include <string>

namespace dravink::cli {

// "dravink VERSION", then with a module path "module: PATH, file version V"
// of the file loaded; 1 when it cannot be loaded (the error on err).
int PrintVersion(const std::string& module, std::ostream& out, std::ostream& err);

}  // namespace dravink::cli
