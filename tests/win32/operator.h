// The host's interface thread as the initialization dialog meets it: the
// main window that owns the dialog, and an operator. A modal dialog sends
// its owner WM_ENTERIDLE whenever it waits for input; each one plays the
// operator's next step, on this thread. A CBT hook sees each message box
// that opens over the dialog: it records the box and closes it, as an
// operator would once the box was read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravink::wine {

struct MessageBoxSeen {
  HWND owner;
  std::wstring windowClass, caption, text;
  int32_t progress;  // the owner's progress bar while the box was open
  HICON icon;        // what the box's icon static shows; nullptr: none
};

class Operator {
 public:
  using Step = std::function<void(HWND dialog)>;

  explicit Operator(const wchar_t* title);  // the host's main window, hidden
  ~Operator();
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  HWND Window() const { return window_; }
  Operator& Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  std::size_t StepsLeft() const { return steps_.size(); }

  std::vector<HWND> dialogs;  // every dialog that waited for input, in order
  std::vector<MessageBoxSeen> boxes;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK Cbt(int code, WPARAM wParam, LPARAM lParam);
  void Idle(HWND dialog);
  void Activated(HWND window);

  static inline Operator* current_ = nullptr;
  HWND window_;
  HHOOK hook_;
  std::deque<Step> steps_;
  bool playing_ = false;
  std::set<HWND> seen_;
};

// What the operator does and sees.
std::wstring TextOf(HWND window);
HWND Child(HWND dialog, const wchar_t* windowClass, const wchar_t* text = nullptr);
void PressEsc(HWND dialog);
int32_t ProgressOf(HWND dialog);
// How many pixels of each colour a window's client area shows.
std::map<COLORREF, int> Colours(HWND window);

// The window as the display shows it, taken outside Wine by the program in
// DRAVINK_SCREENSHOT_COMMAND (given the area as WIDTHxHEIGHT+X+Y and the
// PNG's path) into the PNG DRAVINK_SCREENSHOT names (a Unix path). The
// program writes the file under another name and renames it once complete,
// or leaves the path with ".failed" appended; the rename is awaited.
::testing::AssertionResult Screenshot(HWND window);

}  // namespace dravink::wine
