// The driver's own operation table, filled with the commands, the line
// setup, the menu entry and the simple entries below. It sits above every
// part it names; only the factories and the module look it up.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/operation_table.h"

namespace dravink {

extern const OperationTable kVM30Operations;

// The simple entries, in full, and entry 16 on the driver's port manager.
namespace entries {
void Reserved0(TVM30&);
void GetName(TVM30&, uint8_t* result);
void SetLinkStatus(TVM30&, int32_t line, int32_t status);
uint8_t GetLinkStatus(TVM30&, int32_t line);
void Nop5(TVM30&, int32_t);
void Nop8(TVM30&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
void Nop12(TVM30&, int32_t, int32_t, int32_t);
void InitLine(TVM30&, int32_t line);
void Nop17(TVM30&, int32_t, int32_t, int32_t);
void Nop18(TVM30&, int32_t, int32_t, int32_t, int32_t);
bool GetParam(TVM30&, int32_t paramNo, int32_t& paramValue);
}  // namespace entries

// The identification text, as GetName writes it after its length byte.
std::string_view IdentificationText();

}  // namespace dravink
