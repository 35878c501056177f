// The core's two factories, for hosts inside this process (the native
// command-line host, the tests): each call makes a new, independent driver.
// The Windows module's exports of the same names are in win32/module.cpp.
#pragma once

#include <cstdint>

#include "driver/vm30.h"
#include "table/vm30_table.h"

namespace dravink {

// Five trailing arguments are accepted and ignored.
TVM30* GetDriver25(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager,
                   uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
TVM30* GetVM30(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager);

// The factory steps shared by both: a new driver bound to the host's port
// manager, which lives until the module is unloaded, then published.
TVM30* NewDriver(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager,
                 platform::Pause& pause = platform::SleepingPause(),
                 const OperationTable& operations = kVM30Operations);

}  // namespace dravink
