// The driver as the host sees it: an object whose first word is the address
// of the binary operation table, in front of the core's driver.
#pragma once

#include <type_traits>

#include "dravink/host.h"
#include "driver/vm30.h"

namespace dravink::win32 {

struct ModuleDriver {
  DravinkDriver host;  // first: the host calls through host.Entries
  TVM30* core;
};
static_assert(std::is_standard_layout_v<ModuleDriver>);

inline TVM30& CoreOf(DravinkDriver* self) {
  return *reinterpret_cast<ModuleDriver*>(self)->core;
}

// The 25 entries, as the host calls them.
extern const DravinkEntries kModuleEntries;

}  // namespace dravink::win32
