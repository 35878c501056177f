// The fixed messages of ESerialIO, one per request, in Windows-1251.
#pragma once

#include <string_view>

#include "platform/cp1251.h"

namespace dravink::messages {

// Raised for the L, R, T, C and N requests as well as S, and for a line or address out of range,
// so the text alone does not tell which of them failed.
inline constexpr std::string_view kState = "Невозможно выполнить запрос состояния ТРК"_cp1251;
inline constexpr std::string_view kStart = "Невозможно выполнить старт ТРК"_cp1251;
inline constexpr std::string_view kStop = "Невозможно выполнить останов ТРК"_cp1251;
inline constexpr std::string_view kDoseVolume =
    "Невозможно выполнить установку дозы отпуска в литрах"_cp1251;
inline constexpr std::string_view kDoseMoney =
    "Невозможно выполнить установку дозы отпуска в рублях"_cp1251;

// A message added above must be listed here too, or a walk over kAll misses it.
inline constexpr std::string_view kAll[] = {kState, kStart, kStop, kDoseVolume, kDoseMoney};

}  // namespace dravink::messages
