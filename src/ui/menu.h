// The driver's entry in the host's "&ТРК" menu, added once per loaded module.
#pragma once

#include <string_view>

#include "driver/vm30.h"
#include "platform/toolkit.h"

namespace dravink::ui {

// The entry's caption and hint, Windows-1251.
extern const std::string_view kMenuCaption;
extern const std::string_view kDispenserMenu;  // "&ТРК"

// Entry 24.
void AddMenu(TVM30& driver, toolkit::MenuItem* mainItems, toolkit::MenuFactory* addItem);

}  // namespace dravink::ui
