#include "ui/init_dialog.h"

#include <atomic>

#include "driver/operation_table.h"
#include "link/line_facts.h"
#include "platform/cp1251.h"

namespace dravink::ui {

namespace texts {
// The extern declarations in the header give these constants external linkage; const alone would
// keep them local.
const std::string_view kCaption = "Инициализация ТРК"_cp1251;
const std::string_view kLabel1 = "Выберете ТРК  для инициализации"_cp1251;
const std::string_view kLabel2 = "ТРК подключена к ..."_cp1251;
const std::string_view kLabel3 =
    "Во время проведения инициализации пистолеты на ТРК должны быть повешены"_cp1251;
const std::string_view kProgButton = "Инициализация"_cp1251;
const std::string_view kButton3 = "&Выход"_cp1251;
const std::string_view kNotFree = "ТРК несвободна. Операция инициализации прервана"_cp1251;
const std::string_view kNoAnswer = "ТРК не отвечает"_cp1251;
const std::string_view kExchangeError = "Ошибка обмена с ТРК"_cp1251;
}  // namespace texts

namespace {

constexpr std::string_view kItems[kPortPairs] = {
    "БС Com-порт 1-2"_cp1251,   "БС Com-порт 3-4"_cp1251,   "БС Com-порт 5-6"_cp1251,
    "БС Com-порт 7-8"_cp1251,   "БС Com-порт 9-10"_cp1251,  "БС Com-порт 11-12"_cp1251,
    "БС Com-порт 13-14"_cp1251, "БС Com-порт 15-16"_cp1251,
};

constexpr int32_t kNozzles = 4;
constexpr uint32_t kStepPause = 50;  // ms between the steps of a nozzle

std::atomic<InitTrkWindow*> window{nullptr};

}  // namespace

std::string_view ComPortItem(int32_t index) {
  return index >= 0 && index < kPortPairs ? kItems[index] : std::string_view{};
}

std::string WithFullStop(std::string_view text) {
  std::string shown(text);
  // Without the cast, Windows-1251 letters (0x80 and up) would be negative where char is signed
  // and get no full stop.
  if (!shown.empty() && static_cast<unsigned char>(shown.back()) > '.') shown += '.';
  return shown;
}

void TInitTrkFrm::FormCreate() {
  controls_.SetItemIndex(0);
}

void TInitTrkFrm::ProgButtonClick() {
  const int32_t line = LineOfItem(controls_.ItemIndex());
  TVM30* driver = CurrentDriver.load();
  if (driver == nullptr || !IsLine(line)) return;  // nothing to initialize
  const OperationTable& ops = *driver->Operations;
  platform::Pause& pause = *driver->Pauses;

  platform::LineLockGuard guard(driver->LineLock[line]);
  for (int32_t i = 1; i <= kNozzles; ++i) {
    controls_.SetProgress(25 * i - 25);
    TrkState state{};
    ops.GetState(*driver, state, line, 1, 4);
    // Split mode tells a dispenser that did not answer well as free: only a
    // good link makes kStateFree mean free. Its GetState may answer from the
    // stored state without asking; the link status is then an earlier
    // exchange's, perhaps with another address, and says nothing of this one.
    // The line's lock, held here, keeps StatePolled this GetState's.
    const bool asked = !driver->SplitNozzles || driver->StatePolled[line] != 0;
    const uint8_t status = ops.GetLinkStatus(*driver, line);
    if (state.StateCode != link::kStateFree || (asked && status != link::kStatusGood)) {
      switch (status) {
        case link::kStatusGood:
          controls_.ShowMessage(texts::kNotFree);
          break;
        case link::kStatusNoAnswer:
          controls_.ShowMessage(texts::kNoAnswer);
          break;
        default:
          controls_.ShowMessage(texts::kExchangeError);
          break;
      }
      break;
    }
    pause.Sleep(kStepPause);
    controls_.SetProgress(25 * i - 20);
    ops.SetDoseVolume(*driver, line, 1, i, 0, 0.0);
    controls_.SetProgress(25 * i - 15);
    pause.Sleep(kStepPause);
    ops.GetState(*driver, state, line, 1, 4);
    controls_.SetProgress(25 * i - 10);
    pause.Sleep(kStepPause);
    ops.Stop(*driver, line, 1, true);
    controls_.SetProgress(25 * i - 5);
  }
  controls_.SetProgress(100);
}

void SetInitTrkWindow(InitTrkWindow* w) {
  window.store(w);
}

void ShowInitDialog() {
  // Loaded once, so the null test and the call see the same pointer; with no window set, nothing
  // happens.
  if (InitTrkWindow* w = window.load()) w->ShowModal();
}

}  // namespace dravink::ui
