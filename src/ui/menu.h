// The driver's entry in the host's "&ТРК" menu.
#pragma once

#include "driver/vm30.h"
#include "platform/toolkit.h"

namespace dravink::ui {

// Entry 24.
void AddMenu(TVM30& driver, toolkit::MenuItem* mainItems, toolkit::MenuFactory* addItem);

}  // namespace dravink::ui
