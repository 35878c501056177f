// Opening a line's port pair with the protocol's settings, and reopening it
// when the port manager asks. Neither touches a per-line table or a lock.
#pragma once

#include <cstdint>

#include "link/port_manager.h"

namespace dravink::link {

// Settings passed to OpenPort for every channel; 9600 is the speed in bit/s.
inline constexpr int32_t kOpenMode = 3;
inline constexpr int32_t kSpeed = 9600;
inline constexpr int32_t kOpenBuffer = 64;
inline constexpr int32_t kOpenFormat = 3;
inline constexpr int32_t kOpenFlags = 0;

// Registers reopen (ReopenPair of the driver) for channels Line and Line + 1,
// then opens both.
void InitLine(PortManager& ports, ReopenHandler reopen, int32_t line);

// Opens channel - 1, then channel. Errors pass out unchanged.
void ReopenPair(PortManager& ports, int32_t channel);

}  // namespace dravink::link
