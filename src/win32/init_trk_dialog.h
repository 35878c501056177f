// The initialization dialog in a real window: the form's layout in pixels,
// its Windows-1251 texts shown through the wide functions, modal over the
// host's main window.
#pragma once

#include "ui/init_dialog.h"

namespace dravink::win32 {

// The module's InitTrkWindow; the factories register it with the core.
ui::InitTrkWindow& InitTrkDialogWindow();

}  // namespace dravink::win32
