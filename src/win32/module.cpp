// The two exports. Each call makes a new driver that lives until the module
// is unloaded, bound to the host's port manager through an adapter.
#include <memory>

#include "Dravink.h"
#include "win32/boundary.h"
#include "win32/host_port_manager.h"
#include "win32/init_trk_dialog.h"
#include "win32/module.h"
#include "win32/module_operations.h"

namespace dravink::win32 {
namespace {

// factory(ports) is the core's factory with the host's other arguments.
template <class Factory>
DravinkDriver* NewModuleDriver(DravinkPortManager* portManager, Factory factory) {
  return AtBoundary([&] {
    ui::SetInitTrkWindow(&InitTrkDialogWindow());  // the dialog the menu entry opens
    auto front = std::make_unique<ModuleDriver>(ModuleDriver{{&kEntries}, nullptr});
    auto ports = std::make_unique<HostPortManager>(portManager);
    ports->Bind(&front->host);
    // Last, since it makes the driver current: a failure before leaves the
    // current driver as it was.
    front->core = factory(ports.get());
    front->core->Operations = &kModuleOperations;
    ports.release();
    return &front.release()->host;
  });
}

toolkit::WindowHandle Window(void* appWindow) {
  return reinterpret_cast<toolkit::WindowHandle>(appWindow);
}

}  // namespace
}  // namespace dravink::win32

extern "C" DravinkDriver* DRAVINK_CALL GetDriver25(uint32_t flags, void* appWindow,
                                                   DravinkPortManager* portManager, uint32_t a,
                                                   uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  using namespace dravink::win32;
  return NewModuleDriver(portManager, [&](dravink::link::PortManager* ports) {
    return dravink::GetDriver25(flags, Window(appWindow), ports, a, b, c, d, e);
  });
}

extern "C" DravinkDriver* DRAVINK_CALL GetVM30(uint32_t flags, void* appWindow,
                                               DravinkPortManager* portManager) {
  using namespace dravink::win32;
  return NewModuleDriver(portManager, [&](dravink::link::PortManager* ports) {
    return dravink::GetVM30(flags, Window(appWindow), ports);
  });
}

// The exports' types are the header's.
static_assert(std::is_same_v<decltype(&GetDriver25), DravinkGetDriver25Fn>);
static_assert(std::is_same_v<decltype(&GetVM30), DravinkGetVM30Fn>);
