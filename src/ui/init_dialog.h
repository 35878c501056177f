// The initialization dialog: for nozzles 1 to 4 of the dispenser at address 1
// on a chosen port pair, make sure it is free, preset a dose of 0, ask again
// and stop, advancing a progress bar. Written once over the toolkit layer;
// the Windows module shows it in a real window, the command-line host on the
// terminal, tests on recorders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/vm30.h"

namespace dravink::ui {

// The items of ComPortList, in order; item i selects line 2 × i + 1.
inline constexpr int32_t kPortPairs = 8;
std::string_view ComPortItem(int32_t index);  // Windows-1251
constexpr int32_t LineOfItem(int32_t index) {
  return 2 * index + 1;
}

// The dialog's texts, Windows-1251.
namespace texts {
extern const std::string_view kCaption, kLabel1, kLabel2, kLabel3, kProgButton, kButton3;
extern const std::string_view kNotFree, kNoAnswer, kExchangeError;
}  // namespace texts

// The controls the run reads and writes.
class InitTrkControls {
 public:
  virtual int32_t ItemIndex() = 0;  // ComPortList
  virtual void SetItemIndex(int32_t index) = 0;
  virtual void SetProgress(int32_t position) = 0;       // ProgressBar, 0 to 100
  virtual void ShowMessage(std::string_view text) = 0;  // returns once the operator closed it

 protected:
  ~InitTrkControls() = default;
};

class TInitTrkFrm {
 public:
  explicit TInitTrkFrm(InitTrkControls& controls) : controls_(controls) {}

  void FormCreate();
  // The run. An error of the driver's operations leaves here with the line's
  // lock released and the bar where it was.
  void ProgButtonClick();

 private:
  InitTrkControls& controls_;
};

// An error's message as the toolkit reports an error of an event handler:
// with a full stop added when its last character sorts above "." (as an
// unsigned byte), so a Windows-1251 letter gets one and "," or " " none.
std::string WithFullStop(std::string_view text);

// What shows the dialog: each ShowModal makes a fresh window with its
// controls, builds a TInitTrkFrm on them and calls FormCreate, calls
// ProgButtonClick on each press (reporting an error's message the way the
// toolkit reports errors of event handlers, the window staying open), and
// returns when the operator closes it. Modal over the application window.
class InitTrkWindow {
 public:
  virtual void ShowModal() = 0;

 protected:
  ~InitTrkWindow() = default;
};

// The platform's dialog; none until the module or host sets one.
void SetInitTrkWindow(InitTrkWindow* window);

// Shows a fresh dialog modally; it works on CurrentDriver.
void ShowInitDialog();

}  // namespace dravink::ui
