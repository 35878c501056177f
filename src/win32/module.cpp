// The two exports. Each call makes a new driver that lives until the module
// is unloaded, bound to the host's port manager through an adapter.
#include <memory>

#include "win32/boundary.h"
#include "win32/host_port_manager.h"
#include "win32/init_trk_dialog.h"
#include "win32/module.h"
#include "win32/module_operations.h"

namespace dravink::win32 {
namespace {

// A driver of the core behind the host's view of it. Everything is set
// before the driver is published: a dialog opened at that moment reads a
// complete driver, and a failure before leaves the current driver as it was.
DravinkDriver* NewModuleDriver(uint32_t flags, toolkit::WindowHandle appWindow,
                               DravinkPortManager* portManager) {
  return AtBoundary([&] {
    ui::SetInitTrkWindow(&InitTrkDialogWindow());  // the dialog the menu entry opens
    auto made = std::make_unique<ModuleDriver>(ModuleDriver{{&kModuleEntries}, nullptr});
    auto ports = std::make_unique<HostPortManager>(portManager);
    ports->Bind(&made->host);
    made->core = new TVM30(flags, ports.get(), platform::SleepingPause(), kHostViewOperations);
    ports.release();  // these live until the module is unloaded
    Publish(*made->core, appWindow);
    return &made.release()->host;
  });
}

toolkit::WindowHandle Window(void* appWindow) {
  return reinterpret_cast<toolkit::WindowHandle>(appWindow);
}

}  // namespace
}  // namespace dravink::win32

extern "C" DravinkDriver* DRAVINK_CALL GetDriver25(uint32_t flags, void* appWindow,
                                                   DravinkPortManager* portManager, uint32_t,
                                                   uint32_t, uint32_t, uint32_t, uint32_t) {
  using namespace dravink::win32;
  return NewModuleDriver(flags, Window(appWindow), portManager);
}

extern "C" DravinkDriver* DRAVINK_CALL GetVM30(uint32_t flags, void* appWindow,
                                               DravinkPortManager* portManager) {
  using namespace dravink::win32;
  return NewModuleDriver(flags, Window(appWindow), portManager);
}

// The exports' types are the header's.
static_assert(std::is_same_v<decltype(&GetDriver25), DravinkGetDriver25Fn>);
static_assert(std::is_same_v<decltype(&GetVM30), DravinkGetVM30Fn>);
