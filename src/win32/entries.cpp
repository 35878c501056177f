// The binary operation table: 25 __stdcall functions with the host's exact
// argument lists, each converting its arguments and calling the core's own
// entry, made from the list of entries. The core's calls from one entry to
// another come back through this table as the host sees it
// (module_operations.cpp).
#include <cstddef>

#include "table/vm30_table.h"
#include "win32/boundary.h"
#include "win32/entry_list.h"
#include "win32/host_menu.h"
#include "win32/module.h"

namespace dravink::win32 {
namespace {

static_assert(sizeof(TrkState) == sizeof(DravinkTrkState));
static_assert(offsetof(TrkState, StateNozzle) == offsetof(DravinkTrkState, StateNozzle));

// An entry's body runs inside the module's guard; with floating point, with
// the host's FPU exceptions masked too.
struct Guard {
  static TVM30& Core(DravinkSelf self) { return CoreOf(self); }
  template <bool floating, class F>
  static auto Run(F body) {
    return AtBoundary([&] {
      if constexpr (floating) {
        FpuMasked fpu;
        return body();
      } else {
        return body();
      }
    });
  }
};

void DRAVINK_CALL AddMenu(DravinkSelf self, DravinkMenuItem* mainItems, DravinkAddItemFn addItem) {
  AtBoundary([&] {
    HostMenu menu(self, addItem);
    kVM30Operations.AddMenu(CoreOf(self), menu.Wrap(mainItems), &menu);
  });
}

}  // namespace

// Built while the module is loaded, before any code runs.
// The menu entry wraps the host's menu; every other entry converts its
// arguments and calls the core's.
constinit const DravinkEntries kModuleEntries =
    EveryEntry<DravinkEntries>([]<class Adapter, int position>() {
      if constexpr (position == DRAVINK_ADD_MENU)
        return &AddMenu;
      else
        return &Adapter::template Export<kVM30Operations, Guard>;
    });

}  // namespace dravink::win32
