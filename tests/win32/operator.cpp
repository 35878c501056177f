/*
 * Plays a test's queued steps against a modal dialog and records what opens, on the thread that
 * made the Operator. WM_ENTERIDLE reaches Proc, which hands the dialog to Idle for one step; the
 * CBT hook hands windows being activated to Activated, which notes a box and posts its OK. Both
 * callbacks find the object through the static current_, so only one Operator can be served at a
 * time. The free functions read or drive windows for the steps, and Screenshot has an outside
 * program make a PNG and checks its size.
 */
#include "operator.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace dravink::wine {

namespace {
const wchar_t kWindowClass[] = L"DravinkTestHost";

void RegisterWindowClass(WNDPROC proc) {
  // Registration runs on the first call alone, with that call's proc. The result is kept, so after
  // a failure each later call reports it again.
  static const bool registered = [&] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassW(&windowClass) != 0;
  }();
  if (!registered) ADD_FAILURE() << "the host's window class does not register";
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64];
  return std::wstring(name, GetClassNameW(window, name, 64));
}
}  // namespace

Operator::Operator(const wchar_t* title) {
  RegisterWindowClass(&Proc);
  window_ = CreateWindowExW(0, kWindowClass, title, WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  hook_ = SetWindowsHookExW(WH_CBT, &Cbt, nullptr, GetCurrentThreadId());
  EXPECT_NE(window_, nullptr);
  EXPECT_NE(hook_, nullptr);
  // Set last, so that messages sent while the window is being created find no operator and get
  // default handling only. The destructor clears it first for the same reason.
  current_ = this;
}

Operator::~Operator() {
  current_ = nullptr;
  UnhookWindowsHookEx(hook_);
  DestroyWindow(window_);
}

LRESULT CALLBACK Operator::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && wParam == MSGF_DIALOGBOX && current_ != nullptr &&
      current_->window_ == hwnd)
    current_->Idle(reinterpret_cast<HWND>(lParam));
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Operator::Idle(HWND dialog) {
  // A step may pump messages itself; a WM_ENTERIDLE arriving then must not start the next step
  // inside this one.
  if (playing_) return;
  if (dialogs.empty() || dialogs.back() != dialog) dialogs.push_back(dialog);
  if (steps_.empty()) {
    // Never left waiting: a test that ends early closes its dialog.
    ADD_FAILURE() << "the dialog waits for input after the last step";
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    return;
  }
  // Taken off the queue before it runs, so StepsLeft no longer counts the step being played.
  const Step step = std::move(steps_.front());
  steps_.pop_front();
  playing_ = true;
  step(dialog);
  playing_ = false;
  // The dialog sends this once each time it runs out of input: a step that
  // gives it none would leave the next one waiting for ever.
  PostMessageW(window_, WM_NULL, 0, 0);
}

LRESULT CALLBACK Operator::Cbt(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && current_ != nullptr)
    current_->Activated(reinterpret_cast<HWND>(wParam));
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The hook reports every activation, a repeated one included; seen_ keeps a box from being
// recorded and answered twice.
void Operator::Activated(HWND window) {
  const HWND owner = GetWindow(window, GW_OWNER);
  // Only what opens over a dialog: the dialog itself is the host window's.
  if (owner == nullptr || owner == window_ || !seen_.insert(window).second) return;
  MessageBoxSeen box{owner, ClassOf(window), TextOf(window), {}, ProgressOf(owner), nullptr};
  // The message is the first static with a text; the icon is an SS_ICON static's.
  for (HWND s = Child(window, L"Static"); s != nullptr;
       s = FindWindowExW(window, s, L"Static", nullptr)) {
    if ((GetWindowLongW(s, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      box.icon = reinterpret_cast<HICON>(SendMessageW(s, STM_GETICON, 0, 0));
    else if (box.text.empty())
      box.text = TextOf(s);
  }
  boxes.push_back(box);
  // Posted, not sent: the box is still being activated and takes the command once its own message
  // loop runs.
  PostMessageW(window, WM_COMMAND, IDOK, 0);
}

std::wstring TextOf(HWND window) {
  std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
  // The length leaves out the terminator: a text of 2 characters gets a buffer of 3 and is cut
  // back to the 2 copied. A window without text gives an empty string.
  text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
  return text;
}

HWND Child(HWND dialog, const wchar_t* windowClass, const wchar_t* text) {
  return FindWindowExW(dialog, nullptr, windowClass, text);
}

void PressEsc(HWND dialog) {
  HWND focus = GetFocus();
  if (!IsChild(dialog, focus)) focus = dialog;
  // Posted so that the keys pass through the dialog's message loop, where Esc is turned into a
  // cancel; sending them would bypass it. The low word is a repeat count of 1 and the byte above
  // it scan code 1; the release also sets bits 30 and 31, for a key that was down and is going up.
  PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

int32_t ProgressOf(HWND dialog) {
  const HWND bar = Child(dialog, PROGRESS_CLASSW);
  return bar == nullptr ? -1 : static_cast<int32_t>(SendMessageW(bar, PBM_GETPOS, 0, 0));
}

std::map<COLORREF, int> Colours(HWND window) {
  RECT area;
  GetClientRect(window, &area);
  BITMAPINFO info{};
  // The negative height puts the top row first, and 32 bits a pixel leave no row padding, so the
  // bits read as one plain array.
  info.bmiHeader = {sizeof info.bmiHeader, area.right, -area.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const HDC dc = GetDC(window);
  const HDC copy = CreateCompatibleDC(dc);
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(copy, bitmap);
  BitBlt(copy, 0, 0, area.right, area.bottom, dc, 0, 0, SRCCOPY);
  // GDI may batch its drawing, so the copy must be finished before the bits are read directly.
  GdiFlush();
  std::map<COLORREF, int> colours;
  const auto* pixel = static_cast<const uint32_t*>(bits);
  // The bitmap keeps red in the high colour byte, a COLORREF in the low one: pixel 0x00FF8000 is
  // counted under 0x000080FF. If no bitmap was made, bits is still null and the map stays empty.
  for (LONG i = 0; bits != nullptr && i < area.right * area.bottom; ++i)
    ++colours[RGB(pixel[i] >> 16 & 0xFF, pixel[i] >> 8 & 0xFF, pixel[i] & 0xFF)];
  SelectObject(copy, old);
  DeleteObject(bitmap);
  DeleteDC(copy);
  ReleaseDC(window, dc);
  return colours;
}

namespace {
std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the paths and commands are ASCII
}

// Wine's drive Z: is the Unix root.
std::wstring WindowsPath(const std::string& unix) {
  std::wstring path = L"Z:" + Widen(unix);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Width and height from a PNG's header.
bool PngSize(const std::wstring& path, uint32_t& width, uint32_t& height) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"rb"), &fclose);
  unsigned char head[24];
  if (!file || fread(head, 1, sizeof head, file.get()) != sizeof head) return false;
  if (std::string(reinterpret_cast<char*>(head), 8) != "\x89PNG\r\n\x1a\n") return false;
  auto big = [&](int at) {
    return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 |
           head[at + 3];
  };
  // The 8-byte signature, a 4-byte chunk length and a 4-byte type come first, so the width starts
  // at byte 16, high byte first: 00 00 01 40 is 320.
  width = big(16), height = big(20);
  return true;
}
}  // namespace

::testing::AssertionResult Screenshot(HWND window) {
  const char* png = std::getenv("DRAVINK_SCREENSHOT");
  const char* command = std::getenv("DRAVINK_SCREENSHOT_COMMAND");
  if (png == nullptr || command == nullptr)
    return ::testing::AssertionFailure()
           << "DRAVINK_SCREENSHOT and DRAVINK_SCREENSHOT_COMMAND name no screenshot";
  const std::wstring path = WindowsPath(png), failed = path + L".failed";
  const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  CreateDirectoryW(folder.c_str(), nullptr);
  // A file left by an earlier run would end the wait below at once and pass for the new result.
  DeleteFileW(path.c_str());
  DeleteFileW(failed.c_str());

  RECT frame;
  GetWindowRect(window, &frame);
  wchar_t area[64];
  // A frame from (10, 20) to (330, 260) gives 320x240+10+20.
  swprintf(area, 64, L"%ldx%ld+%ld+%ld", frame.right - frame.left, frame.bottom - frame.top,
           frame.left, frame.top);
  std::wstring line = Widen(command) + L" " + area + L" \"" + Widen(png) + L"\"";

  // Opened before the program starts, so a rename that happens before the first wait still signals
  // it.
  const HANDLE change =
      FindFirstChangeNotificationW(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE)
    return ::testing::AssertionFailure() << "no change notification for the artifacts' folder";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A Unix program: Wine starts it and hands back no handle to wait on.
  const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  // A signal tells only that some name in the folder changed, so both outcomes are looked up again
  // after each one. Rearming comes before that look, which leaves no gap for a rename to slip
  // through.
  while (started && !Exists(path) && !Exists(failed)) {
    WaitForSingleObject(change, INFINITE);
    FindNextChangeNotification(change);
  }
  FindCloseChangeNotification(change);
  if (!started) return ::testing::AssertionFailure() << "cannot start " << command;
  uint32_t width = 0, height = 0;
  if (!Exists(path) || !PngSize(path, width, height))
    return ::testing::AssertionFailure() << command << " made no PNG " << png;
  if (width != static_cast<uint32_t>(frame.right - frame.left) ||
      height != static_cast<uint32_t>(frame.bottom - frame.top))
    return ::testing::AssertionFailure() << png << " is " << width << " x " << height;
  return ::testing::AssertionSuccess() << png;
}

}  // namespace dravink::wine
