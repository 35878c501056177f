#include "Dravink.h"

namespace dravink {

TVM30* GetDriver25(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager,
                   uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return NewDriver(flags, appWindow, portManager);
}

TVM30* GetVM30(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager) {
  return NewDriver(flags, appWindow, portManager);
}

}  // namespace dravink
