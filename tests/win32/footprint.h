// What stays of a process's resources, as the Wine tests of what outlives
// a call and the long day's host (bench/win32/long_day.cpp) count them: the
// private memory it has committed, its open handles and its free TLS slots.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace dravink::wine {

// Private memory committed in the process.
inline long CommittedBytes() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  long bytes = 0;
  MEMORY_BASIC_INFORMATION m;
  for (auto* at = static_cast<char*>(system.lpMinimumApplicationAddress);
       at < system.lpMaximumApplicationAddress && VirtualQuery(at, &m, sizeof m) == sizeof m;
       at = static_cast<char*>(m.BaseAddress) + m.RegionSize) {
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) bytes += static_cast<long>(m.RegionSize);
  }
  return bytes;
}

// Handles open in the process, each handle value tried. Not the next handle
// Wine gives (the lowest free one): a handle closed below one left behind
// hides it.
inline int OpenHandles() {
  int open = 0;
  for (uintptr_t value = 4; value < 4 * 16384; value += 4) {
    DWORD flags;
    open += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  }
  return open;
}

// Thread-local storage slots free in the process: all taken, then given back.
inline int FreeTlsSlots() {
  std::vector<DWORD> taken;
  for (DWORD i; (i = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(i);
  for (DWORD i : taken) TlsFree(i);
  return static_cast<int>(taken.size());
}

}  // namespace dravink::wine
