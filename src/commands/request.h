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
#include "link/line_facts.h"

namespace dravink::commands {

using link::Buffer;

// The larger of Addr and Nozzle.
constexpr int32_t SelectedNozzle(int32_t addr, int32_t nozzle) {
  return std::max(addr, nozzle);
}

constexpr bool IsAddress(int32_t addr) {
  return addr >= 0 && addr <= 99;
}

// Writes the two address digits and the letter at the payload's head.
inline void PutHeader(Buffer& buffer, int32_t addr, char letter) {
  link::PutDigits(&buffer[link::request::kAddress.position], link::request::kAddress.width, addr);
  buffer[link::request::kLetter] = static_cast<uint8_t>(letter);
}

[[noreturn]] inline void Raise(std::string_view message) {
  throw ESerialIO(message);
}

// Raises message unless the line has a table entry and the address fits its
// two digits: such a request would carry another value than the host's.
inline void RequireRequest(int32_t line, int32_t addr, std::string_view message) {
  if (!IsLine(line) || !IsAddress(addr)) Raise(message);
}

// One exchange of the request in buffer, its lengths those of its letter;
// raises message when Exchange reports failure.
inline void Request(TVM30& driver, int32_t line, Buffer& buffer, std::string_view message) {
  const char letter = static_cast<char>(buffer[link::request::kLetter]);
  if (link::Exchange(ExchangeOn(driver, line), buffer, link::PayloadLength(letter),
                     link::ReplyLength(letter)) != 0)
    Raise(message);
}

inline bool LinkGood(const TVM30& driver, int32_t line) {
  return driver.LinkStatus[line].load(std::memory_order_relaxed) == link::kStatusGood;
}

// A reply field of decimal digits, as hundredths; false when a character is
// not a digit (no sign, no blanks). At most nine digits, so it fits 32 bits.
inline bool DecodeField(const Buffer& buffer, link::Field field, int32_t& hundredths) {
  int32_t value = 0;
  for (std::size_t i = field.position; i < field.End(); ++i) {
    const uint8_t c = buffer[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  hundredths = value;
  return true;
}

}  // namespace dravink::commands
