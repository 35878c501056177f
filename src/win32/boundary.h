// The module's boundary: what a host call into the module may let out. No
// C++ exception leaves the module; every error becomes a structured
// exception, raised only after every catch block has been left.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "win32/held_locks.h"
#include "win32/seh_guard.h"
#include "win32/thread_slot.h"

namespace dravink::win32 {

// A structured exception about to be raised.
struct Fault {
  DWORD code = 0;
  DWORD flags = 0;
  DWORD count = 0;
  ULONG_PTR params[EXCEPTION_MAXIMUM_PARAMETERS] = {};
};

// The structured exception that stands for the C++ exception being handled:
// a host's exception as it was raised, the driver's errors by their codes.
Fault CurrentFault() noexcept;

[[noreturn]] void Raise(const Fault& fault) noexcept;

// The fault for a structured exception caught inside the module: the same
// code, flags and parameters.
Fault FaultOf(const EXCEPTION_RECORD& record) noexcept;

// The x87 unit as the host left it, put back when a structured exception
// skipped the code that restores it. A store that faulted leaves its value
// on the register stack; the stack is empty at every __stdcall entry, so
// fninit loses nothing of the host's before its control word goes back.
class SavedFpu {
 public:
  SavedFpu() noexcept { asm volatile("fnstcw %0" : "=m"(cw_)); }
  void Restore() const noexcept { asm volatile("fninit\n\tfldcw %0" : : "m"(cw_)); }

 private:
  uint16_t cw_;
};

// Runs body; whatever it throws leaves as a structured exception. A
// structured exception that starts inside it (an access violation on a
// host's pointer) skips the module's guards: the locks this call took are
// released and the caller's control word is back before the same exception
// goes on to the host. A thread past its end has nothing of the module's
// left once the call is over.
template <class F>
auto AtBoundary(F body) noexcept -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  struct Run {
    F& body;
    Fault fault;
    bool failed;
    std::conditional_t<std::is_void_v<Result>, char, Result> result;
  } run{body, {}, false, {}};
  const SavedFpu fpu;
  const std::size_t held = platform::HeldLockDepth();
  EXCEPTION_RECORD caught;
  // Nothing C++ unwinds through the guard: body's errors stop inside.
  const auto guarded = [](void* context) {
    Run& r = *static_cast<Run*>(context);
    try {
      if constexpr (std::is_void_v<Result>)
        r.body();
      else
        r.result = r.body();
    } catch (...) {
      r.fault = CurrentFault();
      r.failed = true;
    }
  };
  if (dravink_seh_call(guarded, &run, &caught)) {
    platform::ReleaseHeldLocks(held);
    fpu.Restore();
    ThreadSlots::ReleaseEndedThread();
    Raise(FaultOf(caught));
  }
  ThreadSlots::ReleaseEndedThread();
  if (run.failed) Raise(run.fault);
  if constexpr (!std::is_void_v<Result>) return run.result;
}

// x87 exceptions masked for the span of an entry's floating-point work: a
// Delphi host runs with 0x1332 (invalid, zero divide, overflow unmasked),
// and no input may raise a floating-point exception in the host.
class FpuMasked {
 public:
  FpuMasked() noexcept {
    asm volatile("fnstcw %0" : "=m"(saved_));
    Load(kAllMasked);
  }
  ~FpuMasked() { Load(saved_); }
  FpuMasked(const FpuMasked&) = delete;
  FpuMasked& operator=(const FpuMasked&) = delete;

 private:
  static constexpr uint16_t kAllMasked = 0x137F;
  // Flags raised while masked would fire once unmasked again: clear them.
  static void Load(uint16_t cw) noexcept { asm volatile("fnclex\n\tfldcw %0" : : "m"(cw)); }
  uint16_t saved_;
};

}  // namespace dravink::win32
