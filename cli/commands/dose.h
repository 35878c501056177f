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

// What an amount of the user's is: a price, whose hundredths the driver
// cuts, or a dose (a volume or money), which it rounds.
enum class AmountKind { kPrice, kVolume, kMoney };

// Why text is not an amount of kind as money is written: decimal digits
// with at most two decimals (trailing zeros aside; no hex, no exponent),
// from 0.00 to the kind's most; empty when it is one.
std::string NotAnAmount(const std::string& text, AmountKind kind);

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
