// Calls into the host. A structured exception that a host routine raises is
// caught at the call and thrown on as a C++ exception that carries its
// record, so that ordinary C++ unwinding releases the driver's locks; the
// table boundary then consumes it or raises the same record again.
#pragma once

#include <windows.h>

#include <type_traits>

#include "win32/seh_guard.h"

namespace dravink::win32 {

class HostException {
 public:
  explicit HostException(const EXCEPTION_RECORD& record) noexcept : record_(record) {
    record_.ExceptionRecord = nullptr;  // the nested record is gone after the unwind
  }
  const EXCEPTION_RECORD& Record() const noexcept { return record_; }

 private:
  EXCEPTION_RECORD record_;
};

// Runs call(), which calls one host routine, under the structured-exception
// guard. call must not throw: nothing C++ may unwind through the guard.
template <class F>
auto CallHost(F call) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  static_assert(std::is_nothrow_invocable_v<F&>);
  EXCEPTION_RECORD caught;
  if constexpr (std::is_void_v<Result>) {
    if (dravink_seh_call([](void* c) { (*static_cast<F*>(c))(); }, &call, &caught))
      throw HostException(caught);
  } else {
    struct Context {
      F* call;
      Result result;
    } context{&call, {}};
    auto run = [](void* c) {
      auto& ctx = *static_cast<Context*>(c);
      ctx.result = (*ctx.call)();
    };
    if (dravink_seh_call(run, &context, &caught)) throw HostException(caught);
    return context.result;
  }
}

}  // namespace dravink::win32
