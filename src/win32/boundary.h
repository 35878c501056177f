// The module's boundary: what a host call into the module may let out. No
// C++ exception leaves the module; every error becomes a structured
// exception, raised only after every catch block has been left.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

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

// Runs body; whatever it throws leaves as a structured exception.
template <class F>
auto AtBoundary(F body) noexcept -> std::invoke_result_t<F&> {
  Fault fault;
  try {
    return body();
  } catch (...) {
    fault = CurrentFault();
  }
  Raise(fault);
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
