// The dose and its fuelling: unit prices, the selected nozzle, a preset by
// volume or money, start and stop; and on the built-in simulator the
// customer's hand on a nozzle (lift, hang).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/session/session.h"

namespace dravink::cli {

inline constexpr double kMaxAmount = 9999.99;  // six digits of hundredths
inline constexpr double kMaxPrice = 99.99;     // four digits

// Why a price's text has more than hundredths, which the driver would cut;
// empty when it has none.
std::string MoreThanCents(const std::string& text);

// oneShot: the session ends with the command, so what it stores ends too.
int Price(Session& session, int32_t nozzle, double price, bool oneShot);
int Select(Session& session, int32_t nozzle, bool oneShot);
// One of volume and money.
int Preset(Session& session, int32_t nozzle, std::optional<double> volume,
           std::optional<double> money);
// Without a nozzle, the one already selected.
int Start(Session& session, std::optional<int32_t> nozzle);
int Stop(Session& session);
// `lift` when lift, else `hang`: built-in simulator only.
int Nozzle(Session& session, int32_t nozzle, bool lift);

}  // namespace dravink::cli
