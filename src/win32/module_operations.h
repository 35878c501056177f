// The operation table of the module's core drivers: the host's view.
#pragma once

#include "table/vm30_table.h"

namespace dravink::win32 {

// The core's own entries, but for those one entry calls on another (and the
// dialog calls), which go through the host's view of the driver.
extern const OperationTable kHostViewOperations;

}  // namespace dravink::win32
