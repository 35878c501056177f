// A line's time on the wire: every byte takes 10 bits (start, 8 data, stop).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace dravink::ports {

// The protocol's speed, bit/s.
inline constexpr int64_t kLineSpeed = 9600;
inline constexpr int64_t kBitsPerByte = 10;

// Time of bytes on the wire at bitsPerSecond (the protocol's speed when it
// names none).
constexpr std::chrono::nanoseconds WireTime(std::size_t bytes, int64_t bitsPerSecond = kLineSpeed) {
  if (bitsPerSecond <= 0) bitsPerSecond = kLineSpeed;
  return std::chrono::nanoseconds(static_cast<int64_t>(bytes) * kBitsPerByte * 1'000'000'000 /
                                  bitsPerSecond);
}

}  // namespace dravink::ports
