// What every dispenser command shares: the request buffer, the address
// digits, the selected nozzle, and raising the command's error on failure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "driver/errors.h"
#include "driver/operation_table.h"
#include "driver/vm30.h"
#include "link/exchange.h"

namespace dravink::commands {

using link::Buffer;

// The larger of Addr and Nozzle.
constexpr int32_t SelectedNozzle(int32_t addr, int32_t nozzle) {
  return std::max(addr, nozzle);
}

constexpr bool IsAddress(int32_t addr) {
  return addr >= 0 && addr <= 99;
}

// Writes the two address digits and the letter at buffer[0..2].
inline void PutHeader(Buffer& buffer, int32_t addr, char letter) {
  buffer[0] = static_cast<uint8_t>('0' + addr / 10);
  buffer[1] = static_cast<uint8_t>('0' + addr % 10);
  buffer[2] = static_cast<uint8_t>(letter);
}

[[noreturn]] inline void Raise(std::string_view message) {
  throw ESerialIO(message);
}

// Raises message unless the line has a table entry and the address fits its
// two digits: such a request would carry another value than the host's.
inline void RequireRequest(int32_t line, int32_t addr, std::string_view message) {
  if (!IsLine(line) || !IsAddress(addr)) Raise(message);
}

// One exchange; raises message when Exchange reports failure.
inline void Request(TVM30& driver, int32_t line, Buffer& buffer, uint8_t payloadLength,
                    uint8_t replyLength, std::string_view message) {
  if (link::Exchange(ExchangeOn(driver, line), buffer, payloadLength, replyLength) != 0)
    Raise(message);
}

inline bool LinkGood(const TVM30& driver, int32_t line) {
  return driver.LinkStatus[line].load(std::memory_order_relaxed) == link::kStatusGood;
}

// A reply field of decimal digits, as hundredths; false when a character is
// not a digit (no sign, no blanks). At most nine digits, so it fits 32 bits.
inline bool DecodeField(const Buffer& buffer, std::size_t position, std::size_t width,
                        int32_t& hundredths) {
  int32_t value = 0;
  for (std::size_t i = position; i < position + width; ++i) {
    const uint8_t c = buffer[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  hundredths = value;
  return true;
}

}  // namespace dravink::commands
