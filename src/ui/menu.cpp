#include "ui/menu.h"

#include "platform/cp1251.h"
#include "ui/init_dialog.h"

namespace dravink::ui {

const std::string_view kMenuCaption = "Инициализация ТРК Dravink"_cp1251;
const std::string_view kDispenserMenu = "&ТРК"_cp1251;

namespace {
// The dialog works on the newest driver, whichever driver added the entry.
void Click(void*, void*) {
  ShowInitDialog();
}
}  // namespace

void AddMenu(TVM30& driver, toolkit::MenuItem* mainItems, toolkit::MenuFactory* addItem) {
  if (FirstMenu.load()) {
    toolkit::MenuItem* parent = nullptr;
    const int32_t count = mainItems->Count();
    for (int32_t i = 0; i < count && parent == nullptr; ++i) {
      toolkit::MenuItem* child = mainItems->Item(i);
      if (child->Caption() == kDispenserMenu) parent = child;  // byte for byte
    }
    if (parent != nullptr) {
      toolkit::MenuItem* item = addItem->AddItem(parent, -1);
      item->SetCaption(kMenuCaption);
      item->SetHint(kMenuCaption);
      item->SetHelpContext(0);
      item->SetShortCut(0);
      item->SetOnClick({&Click, &driver});
    }
  }
  FirstMenu.store(false);  // skipped when the host's AddItem or menu raised
}

}  // namespace dravink::ui
