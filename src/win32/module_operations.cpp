// The core's table in the module. The entries that the core calls from
// other entries (and the dialog's) go through the table the host sees, the
// driver object's first word, so that an entry the host has replaced there
// is the one that runs.
#include "win32/module_operations.h"

#include "commands/messages.h"
#include "driver/errors.h"
#include "win32/host_call.h"
#include "win32/host_port_manager.h"
#include "win32/module.h"

namespace dravink::win32 {
namespace {

DravinkBoolArg Arg(bool value) {
  return value ? 1u : 0u;
}

// Calls one entry of the host's table for driver d. Our own ESerialIO comes
// back from it as its structured exception: it goes on as that error, so
// that the core and the dialog handle it as they handle their own; anything
// else goes on as the host's exception.
template <class F>
auto ThroughTable(TVM30& d, F call) {
  DravinkDriver* self = HostPortManager::FrontOf(d);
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

uint8_t GetLinkStatus(TVM30& d, int32_t line) {
  return ThroughTable(d, [&](DravinkSelf self, const DravinkEntries& e) noexcept {
    return e.GetLinkStatus(self, line);
  });
}

uint8_t Stop(TVM30& d, int32_t line, int32_t addr, bool send) {
  return ThroughTable(d, [&](DravinkSelf self, const DravinkEntries& e) noexcept {
    return e.Stop(self, line, addr, Arg(send));
  });
}

double ReadCurrent(TVM30& d, int32_t line, int32_t addr, double& money) {
  return ThroughTable(d, [&](DravinkSelf self, const DravinkEntries& e) noexcept {
    return e.ReadCurrent(self, line, addr, &money);
  });
}

uint16_t PollStatus(TVM30& d, int32_t line, int32_t addr) {
  return ThroughTable(d, [&](DravinkSelf self, const DravinkEntries& e) noexcept {
    return e.PollStatus(self, line, addr);
  });
}

void SetDoseVolume(TVM30& d, int32_t line, int32_t addr, int32_t nozzle, int32_t a, double volume) {
  ThroughTable(d, [&](DravinkSelf self, const DravinkEntries& e) noexcept {
    e.SetDoseVolume(self, line, addr, nozzle, a, volume);
  });
}

void Start(TVM30& d, int32_t line, int32_t addr, int32_t nozzle, bool noSend) {
  ThroughTable(d, [&](DravinkSelf self, const DravinkEntries& e) noexcept {
    e.Start(self, line, addr, nozzle, Arg(noSend));
  });
}

void GetState(TVM30& d, TrkState& result, int32_t line, int32_t addr, int32_t a) {
  ThroughTable(d, [&](DravinkSelf self, const DravinkEntries& e) noexcept {
    e.GetState(reinterpret_cast<DravinkTrkState*>(&result), self, line, addr, a);
  });
}

uint8_t StopEx(TVM30& d, int32_t line, int32_t addr, int32_t a, bool send) {
  return ThroughTable(d, [&](DravinkSelf self, const DravinkEntries& e) noexcept {
    return e.StopEx(self, line, addr, a, Arg(send));
  });
}

OperationTable ModuleOperations() {
  OperationTable table = kVM30Operations;
  table.GetLinkStatus = GetLinkStatus;
  table.Stop = Stop;
  table.ReadCurrent = ReadCurrent;
  table.PollStatus = PollStatus;
  table.SetDoseVolume = SetDoseVolume;
  table.Start = Start;
  table.GetState = GetState;
  table.StopEx = StopEx;
  return table;
}

}  // namespace

const OperationTable kModuleOperations = ModuleOperations();

}  // namespace dravink::win32
