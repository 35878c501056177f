/*
 * Both factories hand their arguments to NewDriver, which builds a driver on the heap and
 * publishes it with the host's window before returning it.
 */
#include "Dravink.h"

namespace dravink {

TVM30* GetDriver25(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager,
                   uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return NewDriver(flags, appWindow, portManager);
}

TVM30* GetVM30(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager) {
  return NewDriver(flags, appWindow, portManager);
}

TVM30* NewDriver(uint32_t flags, toolkit::WindowHandle appWindow, link::PortManager* portManager,
                 platform::Pause& pause, const OperationTable& operations) {
  auto* driver = new TVM30(flags, portManager, pause, operations);
  // Construction must finish first, since Publish is given the driver itself.
  Publish(*driver, appWindow);
  return driver;
}

}  // namespace dravink
