/*
 * Binds the driver's commands, line setup, menu entry and small local entries into one constant
 * table that callers index by operation. The local entries answer from constants or from the
 * per-line link status held in the driver. Entries that take a line check it before touching that
 * status, while line setup passes it on to the port manager's channels.
 */
#include "table/vm30_table.h"

#include <cstring>

#include "commands/dispense.h"
#include "commands/readings.h"
#include "commands/state.h"
#include "link/line_setup.h"
#include "platform/cp1251.h"
#include "ui/menu.h"

namespace dravink {

namespace {
constexpr std::string_view kIdentification = "v2.50#Протокол Dravink"_cp1251;
// Counted in Windows-1251, one byte per letter: 6 for "v2.50#", 8 for the Cyrillic word, 1 space
// and 7 for the name.
static_assert(kIdentification.size() == 22);
}  // namespace

std::string_view IdentificationText() {
  return kIdentification;
}

namespace entries {

void Reserved0(TVM30&) {
  throw EAbstractError();
}

// Writes a length byte, then the text with no terminator, so result needs room for 23 bytes.
void GetName(TVM30&, uint8_t* result) {
  result[0] = static_cast<uint8_t>(kIdentification.size());
  std::memcpy(result + 1, kIdentification.data(), kIdentification.size());
}

void SetLinkStatus(TVM30& driver, int32_t line, int32_t status) {
  if (!IsLine(line)) return;
  // Only the low byte of status is kept.
  driver.LinkStatus[line].store(static_cast<uint8_t>(status), std::memory_order_relaxed);
}

uint8_t GetLinkStatus(TVM30& driver, int32_t line) {
  // A line without a table entry has had no good exchange.
  if (!IsLine(line)) return link::kStatusError;
  return driver.LinkStatus[line].load(std::memory_order_relaxed);
}

void Nop5(TVM30&, int32_t) {}
void Nop8(TVM30&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void Nop12(TVM30&, int32_t, int32_t, int32_t) {}

void InitLine(TVM30& driver, int32_t line) {
  link::InitLine(*driver.PortManager, ReopenPairOf(driver), line);
}

void Nop17(TVM30&, int32_t, int32_t, int32_t) {}
void Nop18(TVM30&, int32_t, int32_t, int32_t, int32_t) {}

bool GetParam(TVM30&, int32_t paramNo, int32_t& paramValue) {
  static constexpr int32_t kParams[] = {0, 1, 0, 1, 1, 1, 0, 1200};
  // As unsigned, -1 becomes 4294967295, so one upper bound rejects it too. Numbers 1 to 7 are
  // answered, 7 with 1200; for others paramValue stays untouched.
  const auto n = static_cast<uint32_t>(paramNo);  // negative numbers count as above 7
  if (n == 0 || n >= std::size(kParams)) return false;
  paramValue = kParams[n];
  return true;
}

}  // namespace entries

// Position decides which operation a caller gets, so entries must keep this order.
const OperationTable kVM30Operations = {
    entries::Reserved0,       // 0
    entries::GetName,         // 1
    entries::SetLinkStatus,   // 2
    entries::GetLinkStatus,   // 3
    commands::Stop,           // 4
    entries::Nop5,            // 5
    commands::ReadResult,     // 6
    commands::ReadTotal,      // 7
    entries::Nop8,            // 8
    commands::ReadCurrent,    // 9
    commands::PollStatus,     // 10
    commands::SetPrice,       // 11
    entries::Nop12,           // 12
    commands::SetDoseVolume,  // 13
    commands::SetDoseMoney,   // 14
    commands::SelectNozzle,   // 15
    entries::InitLine,        // 16
    entries::Nop17,           // 17
    entries::Nop18,           // 18
    commands::Start,          // 19
    entries::GetParam,        // 20
    commands::GetState,       // 21
    commands::StopEx,         // 22
    commands::StopEx2,        // 23
    ui::AddMenu,              // 24
};

}  // namespace dravink
