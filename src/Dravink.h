// The module's two factories. Each call makes a new, independent driver.
#pragma once

#include <cstdint>

#include "driver/vm30.h"

namespace dravink {

// Five trailing arguments are accepted and ignored.
TVM30* GetDriver25(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager,
                   uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
TVM30* GetVM30(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager);

}  // namespace dravink
