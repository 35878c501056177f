/*
 * Prints the program's own version before touching the module, so that line appears even when
 * loading fails and the error and kExitFailed follow.
 */
#include "cli/program/version.h"

#include "cli/errors.h"
#include "cli/session/session.h"
#include "cli/system/system.h"

namespace dravink::cli {

int PrintVersion(const std::string& module, std::ostream& out, std::ostream& err) {
  out << "dravink " DRAVINK_VERSION "\n";
  if (module.empty()) return kExitOk;
  try {
    const std::string identity = LoadModule(module)->Identity();
    out << "module: " << identity << "\n";
  } catch (const HostError& e) {
    err << "error: " << e.what() << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace dravink::cli
