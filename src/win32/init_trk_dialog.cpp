#include "win32/init_trk_dialog.h"

#include <windows.h>

#include <commctrl.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "driver/errors.h"
#include "platform/toolkit.h"
#include "win32/host_call.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // this module

namespace dravink::win32 {
namespace {

HINSTANCE Instance() {
  return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

std::wstring Wide(std::string_view text, UINT codePage = 1251) {
  std::wstring wide(text.size(), L'\0');  // a byte gives one UTF-16 unit at most
  wide.resize(MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()),
                                  wide.data(), static_cast<int>(wide.size())));
  return wide;
}

// The form, in pixels as designed at 96 DPI: placed at 528, 339 (the outer
// frame, as the toolkit places forms) with a client area of 432 x 161.
constexpr int kLeft = 528, kTop = 339, kClientWidth = 432, kClientHeight = 161;
constexpr int kControlFontHeight = 13;  // character height, pixels
constexpr int kItemHeight = 16, kDropDownCount = 8;
// A combo box window's height includes its dropped-down list.
constexpr int kComboHeight = 24, kDroppedHeight = kComboHeight + kDropDownCount * kItemHeight + 2;

// A dialog border; the font is the form's own (8 points: 11 pixels at 96 DPI).
struct alignas(4) Template {
  DLGTEMPLATE dialog;
  WORD menu, windowClass, title, pointSize;
  wchar_t typeface[14];
};
static_assert(offsetof(Template, typeface) == 26);
constexpr Template kTemplate = {
    {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, WS_EX_DLGMODALFRAME, 0, 0, 0,
     0, 0},
    0,
    0,
    0,
    8,
    L"MS Sans Serif",
};

// Button3 is the cancel button: IDCANCEL is what Esc and the close box send.
enum : int { kProgButton = 100, kComPortList, kProgressBar, kLabel1, kLabel2, kLabel3 };

struct Control {
  int id;
  const wchar_t* windowClass;
  DWORD style;
  int left, top, width, height;
  const std::string_view* text;
};

// In tab order, ProgButton first; windows are created in this order.
constexpr std::string_view kNoText;
constexpr Control kControls[] = {
    {kProgButton, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 296, 24, 129, 33, &ui::texts::kProgButton},
    {IDCANCEL, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 296, 72, 129, 33, &ui::texts::kButton3},
    {kComPortList, L"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 152, 32, 137,
     kDroppedHeight, &kNoText},
    {kProgressBar, PROGRESS_CLASSW, 0, 8, 128, 409, 16, &kNoText},
    {kLabel1, L"STATIC", SS_LEFT, 8, 24, 129, 33, &ui::texts::kLabel1},
    {kLabel2, L"STATIC", SS_LEFTNOWORDWRAP, 152, 8, 132, 16, &ui::texts::kLabel2},
    {kLabel3, L"STATIC", SS_LEFT, 8, 72, 281, 41, &ui::texts::kLabel3},
};

HFONT SansSerif(int height) {
  // The texts are Cyrillic whatever the system's code page: ask for the
  // Cyrillic face of the font, or a Western system gives its Western one.
  return CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
}

// Message boxes carry the application's title, the host window's text.
std::wstring Title() {
  const HWND app = reinterpret_cast<HWND>(toolkit::Application::Handle());
  std::wstring title(IsWindow(app) ? GetWindowTextLengthW(app) + 1 : 0, L'\0');
  if (!title.empty())
    title.resize(GetWindowTextW(app, title.data(), static_cast<int>(title.size())));
  return title;
}

// How the toolkit names an exception that is not one of its own.
std::string ExternalException(DWORD code) {
  char text[40];
  std::snprintf(text, sizeof text, "External exception %lX", code);
  return text;
}

// One opening of the dialog: its windows, fonts and form.
class Dialog final : public ui::InitTrkControls {
 public:
  Dialog() : controlFont_(SansSerif(kControlFontHeight)) {}
  ~Dialog() { DeleteObject(controlFont_); }
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Returns when the operator has closed it.
  void ShowModal(HWND owner) {
    const INT_PTR result = DialogBoxIndirectParamW(Instance(), &kTemplate.dialog, owner, &Proc,
                                                   reinterpret_cast<LPARAM>(this));
    if (failure_) std::rethrow_exception(failure_);
    if (result == -1) throw std::runtime_error("the initialization dialog cannot be created");
  }

  int32_t ItemIndex() override {
    return static_cast<int32_t>(SendDlgItemMessageW(hwnd_, kComPortList, CB_GETCURSEL, 0, 0));
  }
  void SetItemIndex(int32_t index) override {
    SendDlgItemMessageW(hwnd_, kComPortList, CB_SETCURSEL, index, 0);
  }
  void SetProgress(int32_t position) override {
    SendDlgItemMessageW(hwnd_, kProgressBar, PBM_SETPOS, position, 0);
    UpdateWindow(GetDlgItem(hwnd_, kProgressBar));  // the run keeps the thread from painting
  }
  void ShowMessage(std::string_view text) override {
    MessageBoxW(hwnd_, Wide(text).c_str(), Title().c_str(), MB_OK);
  }

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      reinterpret_cast<Dialog*>(lParam)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) return FALSE;
    // No C++ exception unwinds through the system's frames: it closes the
    // dialog and leaves from ShowModal.
    try {
      return self->Handle(message, wParam, lParam);
    } catch (...) {
      self->failure_ = std::current_exception();
    }
    EndDialog(hwnd, IDABORT);
    return TRUE;
  }

  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_INITDIALOG:
        Build();
        form_.FormCreate();
        SetFocus(GetDlgItem(hwnd_, kProgButton));
        return FALSE;  // the focus is set
      case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
          EndDialog(hwnd_, IDCANCEL);
          return TRUE;
        }
        if (LOWORD(wParam) == kProgButton && HIWORD(wParam) == BN_CLICKED) {
          Press();
          return TRUE;
        }
        return FALSE;
      case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) != GetDlgItem(hwnd_, kLabel3)) return FALSE;
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 0, 0));
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      default:
        return FALSE;
    }
  }

  void Build() {
    SetWindowTextW(hwnd_, Wide(ui::texts::kCaption).c_str());
    RECT frame{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, GetWindowLongW(hwnd_, GWL_STYLE), FALSE,
                       GetWindowLongW(hwnd_, GWL_EXSTYLE));
    SetWindowPos(hwnd_, nullptr, kLeft, kTop, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    for (const Control& c : kControls) {
      const HWND control =
          CreateWindowExW(0, c.windowClass, Wide(*c.text).c_str(), WS_CHILD | WS_VISIBLE | c.style,
                          c.left, c.top, c.width, c.height, hwnd_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), Instance(), nullptr);
      if (control == nullptr) throw std::runtime_error("a control of the dialog cannot be created");
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont_), FALSE);
    }
    for (int32_t i = 0; i < ui::kPortPairs; ++i)
      SendDlgItemMessageW(hwnd_, kComPortList, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(Wide(ui::ComPortItem(i)).c_str()));
    SendDlgItemMessageW(hwnd_, kComPortList, CB_SETITEMHEIGHT, 0, kItemHeight);
    SendDlgItemMessageW(hwnd_, kProgressBar, PBM_SETRANGE32, 0, 100);
    FitToText(GetDlgItem(hwnd_, kLabel2), Wide(ui::texts::kLabel2));
  }

  // A label sized to its text, as the toolkit sizes one.
  void FitToText(HWND label, const std::wstring& text) {
    const HDC dc = GetDC(label);
    const HGDIOBJ old = SelectObject(dc, controlFont_);
    RECT extent{};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent,
              DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, extent.right, extent.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // An error of the run is reported the way the toolkit reports an error of
  // an event handler: a full stop added, the stop icon; the dialog stays open.
  void Press() {
    if (running_) return;  // the run takes no other input
    running_ = true;
    std::optional<std::wstring> error;
    try {
      // Its calls go through the driver's entries, which mask x87 exceptions
      // where they compute; the message boxes run under the host's own word.
      form_.ProgButtonClick();
    } catch (const Exception& e) {
      error = Wide(ui::WithFullStop(e.Message()));
    } catch (const HostException& e) {
      error = Wide(ui::WithFullStop(ExternalException(e.Record().ExceptionCode)));
    } catch (const std::exception& e) {
      error = Wide(ui::WithFullStop(e.what()), CP_ACP);
    }
    running_ = false;
    // Outside the catch blocks: the box runs a message loop.
    if (error) MessageBoxW(hwnd_, error->c_str(), Title().c_str(), MB_OK | MB_ICONSTOP);
  }

  HWND hwnd_ = nullptr;
  HFONT controlFont_;
  ui::TInitTrkFrm form_{*this};
  bool running_ = false;
  std::exception_ptr failure_;
};

class Window final : public ui::InitTrkWindow {
 public:
  void ShowModal() override {
    const INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    const HWND owner = reinterpret_cast<HWND>(toolkit::Application::Handle());
    Dialog dialog;
    dialog.ShowModal(IsWindow(owner) ? owner : nullptr);
  }
};

// Not a static made on first use: its guard would cost the runtime a
// semaphore that outlives the module.
constinit Window gWindow;

}  // namespace

ui::InitTrkWindow& InitTrkDialogWindow() {
  return gWindow;
}

}  // namespace dravink::win32
