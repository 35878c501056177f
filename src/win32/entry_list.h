// The 25 entries of a driver's table, in the host's order: the one list from
// which the module's binary table (entries.cpp), the module's view of the
// host's table (module_operations.cpp) and the command-line host's adapter
// to a loaded module are made. The signatures are host.h's DravinkEntries
// and the core's OperationTable; each entry's position is checked in both,
// and the tables are filled by name, so no entry can land in another's slot.
#pragma once

#include <cstddef>
#include <type_traits>

#include "dravink/host.h"
#include "driver/operation_table.h"

#define DRAVINK_ENTRY_LIST(X) \
  X(0, Reserved0)             \
  X(1, GetName)               \
  X(2, SetLinkStatus)         \
  X(3, GetLinkStatus)         \
  X(4, Stop)                  \
  X(5, Nop5)                  \
  X(6, ReadResult)            \
  X(7, ReadTotal)             \
  X(8, Nop8)                  \
  X(9, ReadCurrent)           \
  X(10, PollStatus)           \
  X(11, SetPrice)             \
  X(12, Nop12)                \
  X(13, SetDoseVolume)        \
  X(14, SetDoseMoney)         \
  X(15, SelectNozzle)         \
  X(16, InitLine)             \
  X(17, Nop17)                \
  X(18, Nop18)                \
  X(19, Start)                \
  X(20, GetParam)             \
  X(21, GetState)             \
  X(22, StopEx)               \
  X(23, StopEx2)              \
  X(24, AddMenu)

namespace dravink::win32 {

#define DRAVINK_ENTRY_AT_(position, name)                                                     \
  static_assert(offsetof(DravinkEntries, name) == (position) * sizeof(DravinkEntries::name)); \
  static_assert(offsetof(OperationTable, name) == (position) * sizeof(OperationTable::name));
DRAVINK_ENTRY_LIST(DRAVINK_ENTRY_AT_)
#undef DRAVINK_ENTRY_AT_
#define DRAVINK_ENTRY_COUNT_(position, name) +1
static_assert(0 DRAVINK_ENTRY_LIST(DRAVINK_ENTRY_COUNT_) == DRAVINK_ENTRIES);
static_assert(DRAVINK_ENTRIES == kEntryCount);
#undef DRAVINK_ENTRY_COUNT_

// One argument or result from the host's types to the core's, or back.
template <class To, class From>
To Pass(From value) {
  if constexpr (std::is_same_v<To, From>) {
    return value;
  } else if constexpr (std::is_same_v<To, bool> && std::is_same_v<From, DravinkBoolArg>) {
    return (value & 0xFFu) != 0;  // only the low byte of a Boolean argument counts
  } else if constexpr (std::is_same_v<To, DravinkBoolArg> && std::is_same_v<From, bool>) {
    return value ? 1u : 0u;
  } else if constexpr (std::is_same_v<To, bool> && std::is_same_v<From, DravinkBool>) {
    return value != 0;
  } else if constexpr (std::is_same_v<To, DravinkBool> && std::is_same_v<From, bool>) {
    return value;
  } else if constexpr (std::is_reference_v<To> && std::is_pointer_v<From>) {
    static_assert(sizeof(std::remove_reference_t<To>) == sizeof(*value));
    return *reinterpret_cast<std::remove_reference_t<To>*>(value);
  } else {
    static_assert(std::is_pointer_v<To> && std::is_reference_v<From>, "no such conversion");
    static_assert(sizeof(*std::declval<To>()) == sizeof(value));
    return reinterpret_cast<To>(&value);
  }
}

namespace entry {

template <class T>
struct MemberOf;
template <class Class, class T>
struct MemberOf<T Class::*> {
  using Type = T;
};

template <class... T>
struct Pack {};

// Where the host's list puts self: first, or after the result area.
struct SelfFirst {
  template <class F, class... A>
  static auto Call(F f, DravinkSelf self, A... a) {
    return f(self, a...);
  }
};
struct SelfSecond {
  template <class F, class R, class... A>
  static auto Call(F f, DravinkSelf self, R result, A... a) {
    return f(result, self, a...);
  }
};

template <class To, class From, class F>
To Result(F call) {
  if constexpr (std::is_void_v<To>)
    call();
  else
    return Pass<To, From>(call());
}

template <auto CoreMember, auto HostMember, class CR, class HR, class Core, class Host, class Order>
struct Body;
template <auto CoreMember, auto HostMember, class CR, class HR, class... C, class... H, class Order>
struct Body<CoreMember, HostMember, CR, HR, Pack<C...>, Pack<H...>, Order> {
  static_assert(sizeof...(C) == sizeof...(H), "the host's and the core's arguments differ");
  // Entries that carry floating point run with the host's FPU exceptions masked.
  static constexpr bool kFloating =
      std::is_floating_point_v<CR> || (std::is_floating_point_v<std::remove_cvref_t<C>> || ...);

  // The core's entry in table, for the host's arguments; Guard runs it at
  // the module's boundary.
  template <const OperationTable& table, class Guard>
  static HR FromHost(DravinkSelf self, H... h) {
    return Guard::template Run<kFloating>([&]() -> HR {
      return Result<HR, CR>(
          [&] { return (table.*CoreMember)(Guard::Core(self), Pass<C, H>(h)...); });
    });
  }

  // The host's entry in the table Via reaches for d, for the core's arguments.
  template <class Via>
  static CR ToHost(TVM30& d, C... c) {
    return Via::Call(d, [&](DravinkSelf self, const DravinkEntries& e) noexcept -> CR {
      return Result<CR, HR>([&] { return Order::Call(e.*HostMember, self, Pass<H, C>(c)...); });
    });
  }
};

template <auto CoreMember, auto HostMember,
          class CoreFn = typename MemberOf<decltype(CoreMember)>::Type,
          class HostFn = typename MemberOf<decltype(HostMember)>::Type>
struct Adapter;

template <auto CoreMember, auto HostMember, class CR, class... C, class HR, class... H>
struct Adapter<CoreMember, HostMember, CR (*)(TVM30&, C...), HR(DRAVINK_CALL*)(DravinkSelf, H...)>
    : Body<CoreMember, HostMember, CR, HR, Pack<C...>, Pack<H...>, SelfFirst> {
  template <const OperationTable& table, class Guard>
  static HR DRAVINK_CALL Export(DravinkSelf self, H... h) {
    return Adapter::template FromHost<table, Guard>(self, h...);
  }
};

template <auto CoreMember, auto HostMember, class CR, class C0, class... C, class HR, class H0,
          class... H>
struct Adapter<CoreMember, HostMember, CR (*)(TVM30&, C0, C...),
               HR(DRAVINK_CALL*)(H0, DravinkSelf, H...)>
    : Body<CoreMember, HostMember, CR, HR, Pack<C0, C...>, Pack<H0, H...>, SelfSecond> {
  template <const OperationTable& table, class Guard>
  static HR DRAVINK_CALL Export(H0 result, DravinkSelf self, H... h) {
    return Adapter::template FromHost<table, Guard>(self, result, h...);
  }
};

}  // namespace entry

// The adapter of the entry called name.
#define DRAVINK_ENTRY_ADAPTER(name) \
  ::dravink::win32::entry::Adapter<&::dravink::OperationTable::name, &DravinkEntries::name>

// A table of the host's kind (DravinkEntries) or the core's (OperationTable),
// each entry as make.operator()<Adapter, position>() gives it.
template <class Table, class Make>
constexpr Table EveryEntry(Make make) {
  Table table{};
#define DRAVINK_ENTRY_MAKE_(position, name) \
  table.name = make.template operator()<DRAVINK_ENTRY_ADAPTER(name), position>();
  DRAVINK_ENTRY_LIST(DRAVINK_ENTRY_MAKE_)
#undef DRAVINK_ENTRY_MAKE_
  return table;
}

}  // namespace dravink::win32
