// The binary operation table: 25 __stdcall functions with the host's exact
// argument lists, each converting its arguments and calling the core's own
// entry. The core's calls from one entry to another come back through this
// table as the host sees it (module_operations.cpp).
#include <cstddef>

#include "table/vm30_table.h"
#include "win32/boundary.h"
#include "win32/host_menu.h"
#include "win32/module.h"

namespace dravink::win32 {
namespace {

static_assert(sizeof(TrkState) == sizeof(DravinkTrkState));
static_assert(offsetof(TrkState, StateNozzle) == offsetof(DravinkTrkState, StateNozzle));

// Only the low byte of a Boolean argument counts.
bool Flag(DravinkBoolArg value) {
  return (value & 0xFFu) != 0;
}

template <class F>
auto WithFpu(F body) {
  return AtBoundary([&] {
    FpuMasked fpu;
    return body();
  });
}

}  // namespace

extern "C" {

void DRAVINK_CALL Dravink_Reserved0(DravinkSelf self) {
  AtBoundary([&] { kVM30Operations.Reserved0(CoreOf(self)); });
}

void DRAVINK_CALL Dravink_GetName(uint8_t* result, DravinkSelf self) {
  AtBoundary([&] { kVM30Operations.GetName(CoreOf(self), result); });
}

void DRAVINK_CALL Dravink_SetLinkStatus(DravinkSelf self, int32_t line, int32_t status) {
  AtBoundary([&] { kVM30Operations.SetLinkStatus(CoreOf(self), line, status); });
}

uint8_t DRAVINK_CALL Dravink_GetLinkStatus(DravinkSelf self, int32_t line) {
  return AtBoundary([&] { return kVM30Operations.GetLinkStatus(CoreOf(self), line); });
}

uint8_t DRAVINK_CALL Dravink_Stop(DravinkSelf self, int32_t line, int32_t addr,
                                  DravinkBoolArg send) {
  return AtBoundary([&] { return kVM30Operations.Stop(CoreOf(self), line, addr, Flag(send)); });
}

void DRAVINK_CALL Dravink_Nop5(DravinkSelf self, int32_t a) {
  AtBoundary([&] { kVM30Operations.Nop5(CoreOf(self), a); });
}

void DRAVINK_CALL Dravink_ReadResult(DravinkSelf self, int32_t line, int32_t addr, double* volume,
                                     double* money) {
  WithFpu([&] { kVM30Operations.ReadResult(CoreOf(self), line, addr, *volume, *money); });
}

void DRAVINK_CALL Dravink_ReadTotal(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                                    double* total, uint64_t* other, int32_t a, int32_t b) {
  WithFpu(
      [&] { kVM30Operations.ReadTotal(CoreOf(self), line, addr, nozzle, *total, *other, a, b); });
}

void DRAVINK_CALL Dravink_Nop8(DravinkSelf self, int32_t a, int32_t b, int32_t c, int32_t d,
                               int32_t e, int32_t f, int32_t g) {
  AtBoundary([&] { kVM30Operations.Nop8(CoreOf(self), a, b, c, d, e, f, g); });
}

double DRAVINK_CALL Dravink_ReadCurrent(DravinkSelf self, int32_t line, int32_t addr,
                                        double* money) {
  return WithFpu([&] { return kVM30Operations.ReadCurrent(CoreOf(self), line, addr, *money); });
}

uint16_t DRAVINK_CALL Dravink_PollStatus(DravinkSelf self, int32_t line, int32_t addr) {
  return AtBoundary([&] { return kVM30Operations.PollStatus(CoreOf(self), line, addr); });
}

void DRAVINK_CALL Dravink_SetPrice(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                                   int32_t a, int32_t b, double price) {
  WithFpu([&] { kVM30Operations.SetPrice(CoreOf(self), line, addr, nozzle, a, b, price); });
}

void DRAVINK_CALL Dravink_Nop12(DravinkSelf self, int32_t a, int32_t b, int32_t c) {
  AtBoundary([&] { kVM30Operations.Nop12(CoreOf(self), a, b, c); });
}

void DRAVINK_CALL Dravink_SetDoseVolume(DravinkSelf self, int32_t line, int32_t addr,
                                        int32_t nozzle, int32_t a, double volume) {
  WithFpu([&] { kVM30Operations.SetDoseVolume(CoreOf(self), line, addr, nozzle, a, volume); });
}

void DRAVINK_CALL Dravink_SetDoseMoney(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                                       int32_t a, double money) {
  WithFpu([&] { kVM30Operations.SetDoseMoney(CoreOf(self), line, addr, nozzle, a, money); });
}

void DRAVINK_CALL Dravink_SelectNozzle(DravinkSelf self, int32_t line, int32_t addr,
                                       int32_t nozzle) {
  AtBoundary([&] { kVM30Operations.SelectNozzle(CoreOf(self), line, addr, nozzle); });
}

void DRAVINK_CALL Dravink_InitLine(DravinkSelf self, int32_t line) {
  AtBoundary([&] { kVM30Operations.InitLine(CoreOf(self), line); });
}

void DRAVINK_CALL Dravink_Nop17(DravinkSelf self, int32_t a, int32_t b, int32_t c) {
  AtBoundary([&] { kVM30Operations.Nop17(CoreOf(self), a, b, c); });
}

void DRAVINK_CALL Dravink_Nop18(DravinkSelf self, int32_t a, int32_t b, int32_t c, int32_t d) {
  AtBoundary([&] { kVM30Operations.Nop18(CoreOf(self), a, b, c, d); });
}

void DRAVINK_CALL Dravink_Start(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                                DravinkBoolArg noSend) {
  AtBoundary([&] { kVM30Operations.Start(CoreOf(self), line, addr, nozzle, Flag(noSend)); });
}

DravinkBool DRAVINK_CALL Dravink_GetParam(DravinkSelf self, int32_t paramNo, int32_t* paramValue) {
  return AtBoundary([&]() -> DravinkBool {
    return kVM30Operations.GetParam(CoreOf(self), paramNo, *paramValue);
  });
}

void DRAVINK_CALL Dravink_GetState(DravinkTrkState* result, DravinkSelf self, int32_t line,
                                   int32_t addr, int32_t a) {
  AtBoundary([&] {
    kVM30Operations.GetState(CoreOf(self), *reinterpret_cast<TrkState*>(result), line, addr, a);
  });
}

uint8_t DRAVINK_CALL Dravink_StopEx(DravinkSelf self, int32_t line, int32_t addr, int32_t a,
                                    DravinkBoolArg send) {
  return AtBoundary(
      [&] { return kVM30Operations.StopEx(CoreOf(self), line, addr, a, Flag(send)); });
}

uint8_t DRAVINK_CALL Dravink_StopEx2(DravinkSelf self, int32_t line, int32_t addr, int32_t third,
                                     DravinkBoolArg send) {
  return AtBoundary(
      [&] { return kVM30Operations.StopEx2(CoreOf(self), line, addr, third, Flag(send)); });
}

void DRAVINK_CALL Dravink_AddMenu(DravinkSelf self, DravinkMenuItem* mainItems,
                                  DravinkAddItemFn addItem) {
  AtBoundary([&] {
    HostMenu menu(self, addItem);
    kVM30Operations.AddMenu(CoreOf(self), menu.Wrap(mainItems), &menu);
  });
}

}  // extern "C"

// Built by position, checked against the header's types.
const DravinkEntries kEntries = {
    Dravink_Reserved0,      // 0
    Dravink_GetName,        // 1
    Dravink_SetLinkStatus,  // 2
    Dravink_GetLinkStatus,  // 3
    Dravink_Stop,           // 4
    Dravink_Nop5,           // 5
    Dravink_ReadResult,     // 6
    Dravink_ReadTotal,      // 7
    Dravink_Nop8,           // 8
    Dravink_ReadCurrent,    // 9
    Dravink_PollStatus,     // 10
    Dravink_SetPrice,       // 11
    Dravink_Nop12,          // 12
    Dravink_SetDoseVolume,  // 13
    Dravink_SetDoseMoney,   // 14
    Dravink_SelectNozzle,   // 15
    Dravink_InitLine,       // 16
    Dravink_Nop17,          // 17
    Dravink_Nop18,          // 18
    Dravink_Start,          // 19
    Dravink_GetParam,       // 20
    Dravink_GetState,       // 21
    Dravink_StopEx,         // 22
    Dravink_StopEx2,        // 23
    Dravink_AddMenu,        // 24
};

}  // namespace dravink::win32
