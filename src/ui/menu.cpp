#include "ui/menu.h"

namespace dravink::ui {

// The menu entry and its dialog come with the operator tools.
void AddMenu(TVM30&, toolkit::MenuItem*, toolkit::MenuFactory*) {
  throw EAbstractError();
}

}  // namespace dravink::ui
