// The core's table in the module. The entries that the core calls from
// other entries (and the dialog's) go through the table the host sees, the
// driver object's first word, so that an entry the host has replaced there
// is the one that runs.
#include "win32/module_operations.h"

#include "commands/messages.h"
#include "driver/errors.h"
#include "win32/entry_list.h"
#include "win32/host_call.h"
#include "win32/host_port_manager.h"
#include "win32/module.h"

namespace dravink::win32 {
namespace {

// Calls one entry of the host's table for driver d. Our own ESerialIO comes
// back from it as its structured exception: it goes on as that error, so
// that the core and the dialog handle it as they handle their own; anything
// else goes on as the host's exception.
struct ThroughHostTable {
  template <class F>
  static auto Call(TVM30& d, F call) {
    DravinkDriver* self = HostPortManager::ViewOf(d);
    try {
      return CallHost([&]() noexcept { return call(self, *self->Entries); });
    } catch (const HostException& e) {
      const EXCEPTION_RECORD& r = e.Record();
      if (r.ExceptionCode == DRAVINK_EXCEPTION_SERIAL_IO && r.NumberParameters == 2) {
        for (std::string_view message : messages::kAll) {
          if (r.ExceptionInformation[DRAVINK_EXCEPTION_PARAM_MESSAGE] ==
                  reinterpret_cast<ULONG_PTR>(message.data()) &&
              r.ExceptionInformation[DRAVINK_EXCEPTION_PARAM_LENGTH] == message.size())
            throw ESerialIO(message);
        }
      }
      throw;
    }
  }
};

// The entries that the core calls from other entries and from the dialog.
OperationTable HostViewOperations() {
  OperationTable table = kVM30Operations;
#define DRAVINK_THROUGH_HOST_(name) \
  table.name = &DRAVINK_ENTRY_ADAPTER(name)::ToHost<ThroughHostTable>;
  DRAVINK_THROUGH_HOST_(GetLinkStatus)
  DRAVINK_THROUGH_HOST_(Stop)
  DRAVINK_THROUGH_HOST_(ReadCurrent)
  DRAVINK_THROUGH_HOST_(PollStatus)
  DRAVINK_THROUGH_HOST_(SetDoseVolume)
  DRAVINK_THROUGH_HOST_(Start)
  DRAVINK_THROUGH_HOST_(GetState)
  DRAVINK_THROUGH_HOST_(StopEx)
#undef DRAVINK_THROUGH_HOST_
  return table;
}

}  // namespace

const OperationTable kHostViewOperations = HostViewOperations();

}  // namespace dravink::win32
