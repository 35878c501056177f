// The initialization dialog as the operator meets it, under Wine on a
// virtual display: opened by the menu entry, laid out as designed, a run on
// ports 15-16 against a free dispenser, and what stops a run shown in a box
// over the dialog, which stays open.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "checked_call.h"
#include "free_line.h"
#include "module.h"
#include "operator.h"
#include "test_menu.h"
#include "test_port_manager.h"
#include "text.h"

namespace dravink::wine {
namespace {

constexpr int32_t kLine = 15;  // the pair of the last item, "БС Com-порт 15-16"
const wchar_t kHostTitle[] = L"Хост";

// A dispenser at address 1 on line 15 that answers every request with its
// letter and a status, "10" (free) unless a test says otherwise; the
// transfer of the nth stop request fails when a test asks; it may also be
// silent, or garble the check byte of every reply.
class Dispenser final : public Peer {
 public:
  Reply Answer(int32_t channel, const std::string& frame, int32_t) override {
    if (channel != kLine || frame.size() < 4 || silent) return {{}, 0, false};
    const char letter = frame[3];
    Reply reply{
        TestPortManager::Framed(std::string("01") + letter + (letter == 'S' ? state : "10"))};
    if (letter == 'B' && ++stops == failingStop) reply.result = 5;
    if (wrongCheck) reply.bytes.back() = static_cast<char>(reply.bytes.back() ^ 1);
    return reply;
  }
  std::string state = "10";
  int failingStop = 0;  // none
  int stops = 0;
  bool silent = false;
  bool wrongCheck = false;
};

// A driver whose dispenser is on line 15; made last, it is the current one.
// Factory flags 0x80 split the nozzles.
struct Station {
  explicit Station(HWND appWindow, uint32_t flags = 0)
      : driver(Module::Get().GetVM30()(flags, appWindow, ports.Host())) {
    ports.Attach(&dispenser);
  }
  TestPortManager ports;
  Dispenser dispenser;
  DravinkDriver* driver;
};

// The entry, added once for the loaded module by a driver of its own, made
// before each test's current one.
class InitDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    menu = std::make_unique<TestMenu>();
    TestMenuItem* trk = menu->Root().Add(Cp1251("&ТРК"));
    firstPorts = std::make_unique<TestPortManager>();
    first = Module::Get().GetVM30()(0, nullptr, firstPorts->Host());
    first->Entries->AddMenu(first, menu->Root().Host(), TestMenu::AddItem());
    if (!trk->children.empty()) entry = trk->children[0].get();
  }
  static void TearDownTestSuite() {
    menu.reset();
    firstPorts.reset();
  }
  void SetUp() override { ASSERT_NE(entry, nullptr); }

  // The host's menu runs the click with its control word; the call returns
  // when the dialog has closed.
  static CallRecord Click() {
    const DravinkClickEvent click = entry->onClick;
    return CallChecked(reinterpret_cast<const void*>(click.Code),
                       Args().Ptr(click.Data).Ptr(entry->Host()));
  }

  static inline std::unique_ptr<TestMenu> menu;
  static inline std::unique_ptr<TestPortManager> firstPorts;
  static inline DravinkDriver* first = nullptr;
  static inline TestMenuItem* entry = nullptr;
};

HWND ProgButton(HWND dialog) {
  return Child(dialog, L"Button", L"Инициализация");
}
HWND Button3(HWND dialog) {
  return Child(dialog, L"Button", L"&Выход");
}
HWND ComPortList(HWND dialog) {
  return Child(dialog, L"ComboBox");
}

// Picks the item of ports 15-16 and presses the button: the run is over
// when the press returns.
void RunOnTheLastPair(HWND dialog) {
  SendMessageW(ComPortList(dialog), CB_SETCURSEL, 7, 0);
  SendMessageW(ProgButton(dialog), BM_CLICK, 0, 0);
}

// What a run of all four nozzles sends, in order: for each, state, dose of
// volume 0, state, stop.
std::vector<std::string> RunFrames() {
  std::vector<std::string> frames;
  for (int i = 1; i <= 4; ++i)
    for (const std::string& payload :
         {std::string("01S"), "01V" + std::to_string(i) + ";000000;0000", std::string("01S"),
          std::string("01B")})
      frames.push_back(TestPortManager::Framed(payload));
  return frames;
}

// A control's place in the dialog's client area.
struct Placement {
  LONG left, top, width, height;
  bool operator==(const Placement&) const = default;
};
void PrintTo(const Placement& p, std::ostream* out) {
  *out << p.left << ", " << p.top << ", " << p.width << " x " << p.height;
}
Placement PlacementOf(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

struct Font {
  std::wstring face;
  LONG height;  // negative: the character height in pixels
};
bool operator==(const Font& a, const Font& b) {
  return a.face == b.face && a.height == b.height;
}
void PrintTo(const Font& f, std::ostream* out) {
  *out << ::testing::PrintToString(f.face) << " " << f.height;
}
Font FontOf(HWND window) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), sizeof font, &font);
  return {font.lfFaceName, font.lfHeight};
}
// The face the system gave for the font: another one stands in when the
// asked-for face lacks the characters.
std::wstring FaceDrawnWith(HWND window) {
  const HDC dc = GetDC(window);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE];
  const int n = GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return std::wstring(face, n > 0 ? n - 1 : 0);
}

constexpr COLORREF kRed = RGB(255, 0, 0), kBlack = RGB(0, 0, 0);
const wchar_t kLabel1[] = L"Выберете ТРК  для инициализации";
const wchar_t kLabel3[] =
    L"Во время проведения инициализации пистолеты на ТРК должны быть повешены";

TEST_F(InitDialog, TheEntryOpensTheFormAsDesignedAndEscClosesIt) {
  Operator op(kHostTitle);
  Station station(op.Window());
  op.Then([&](HWND dialog) {
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), op.Window());
    EXPECT_FALSE(IsWindowEnabled(op.Window()));  // modal
    EXPECT_EQ(TextOf(dialog), L"Инициализация ТРК");
    const LONG style = GetWindowLongW(dialog, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
              WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    RECT frame, client;
    GetWindowRect(dialog, &frame);
    GetClientRect(dialog, &client);
    EXPECT_EQ(frame.left, 528);
    EXPECT_EQ(frame.top, 339);
    EXPECT_EQ(client.right, 432);
    EXPECT_EQ(client.bottom, 161);
    EXPECT_EQ(FontOf(dialog), (Font{L"MS Sans Serif", -11}));

    const struct {
      const char* name;
      const wchar_t* windowClass;
      const wchar_t* text;  // nullptr: found by its class
      Placement placement;
      LONG typeMask, type;
    } controls[] = {
        {"Label1", L"Static", kLabel1, {8, 24, 129, 33}, SS_TYPEMASK, SS_LEFT},
        {"Label2",
         L"Static",
         L"ТРК подключена к ...",
         {152, 8, 132, 16},
         SS_TYPEMASK,
         SS_LEFTNOWORDWRAP},
        {"Label3", L"Static", kLabel3, {8, 72, 281, 41}, SS_TYPEMASK, SS_LEFT},
        {"ProgButton", L"Button", L"Инициализация", {296, 24, 129, 33}, BS_TYPEMASK, BS_PUSHBUTTON},
        {"Button3", L"Button", L"&Выход", {296, 72, 129, 33}, BS_TYPEMASK, BS_PUSHBUTTON},
        {"ComPortList", L"ComboBox", nullptr, {152, 32, 137, 24}, 3, CBS_DROPDOWNLIST},
        {"ProgressBar", PROGRESS_CLASSW, nullptr, {8, 128, 409, 16}, 0, 0},
    };
    for (const auto& c : controls) {
      SCOPED_TRACE(c.name);
      const HWND control = Child(dialog, c.windowClass, c.text);
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(PlacementOf(control), c.placement);
      EXPECT_EQ(GetWindowLongW(control, GWL_STYLE) & c.typeMask, c.type);
      if (c.windowClass != std::wstring(PROGRESS_CLASSW)) {
        EXPECT_EQ(FontOf(control), (Font{L"MS Sans Serif", -13}));
        EXPECT_EQ(FaceDrawnWith(control), L"MS Sans Serif");
      }
    }

    // Tab order: ProgButton, Button3, ComPortList, then the bar, which
    // takes no focus; Button3 is the cancel button.
    const HWND prog = ProgButton(dialog), exit = Button3(dialog), list = ComPortList(dialog);
    const HWND bar = Child(dialog, PROGRESS_CLASSW);
    EXPECT_EQ(GetFocus(), prog);
    EXPECT_EQ(GetNextDlgTabItem(dialog, prog, FALSE), exit);
    EXPECT_EQ(GetNextDlgTabItem(dialog, exit, FALSE), list);
    EXPECT_EQ(GetNextDlgTabItem(dialog, list, FALSE), prog);
    std::vector<HWND> windowed;
    for (HWND w = GetWindow(dialog, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
      if (w == prog || w == exit || w == list || w == bar) windowed.push_back(w);
    EXPECT_EQ(windowed, (std::vector<HWND>{prog, exit, list, bar}));
    EXPECT_EQ(GetDlgCtrlID(exit), IDCANCEL);

    const wchar_t* items[] = {
        L"БС Com-порт 1-2",  L"БС Com-порт 3-4",   L"БС Com-порт 5-6",   L"БС Com-порт 7-8",
        L"БС Com-порт 9-10", L"БС Com-порт 11-12", L"БС Com-порт 13-14", L"БС Com-порт 15-16",
    };
    ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 8);
    for (int i = 0; i < 8; ++i) {
      wchar_t item[64];
      const auto n = SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
      EXPECT_EQ(std::wstring(item, n > 0 ? n : 0), items[i]);
    }
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageW(list, CB_GETITEMHEIGHT, 0, 0), 16);
    PBRANGE range{};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(ProgressOf(dialog), 0);
  });
  // Once painted (the dialog shows itself when it first runs out of input):
  // Label3 is written in red, Label1 in the window text colour.
  op.Then([](HWND dialog) {
    auto label3 = Colours(Child(dialog, L"Static", kLabel3));
    auto label1 = Colours(Child(dialog, L"Static", kLabel1));
    EXPECT_GT(label3[kRed], 0);
    EXPECT_EQ(label3[kBlack], 0);
    EXPECT_GT(label1[kBlack], 0);
    EXPECT_EQ(label1[kRed], 0);
  });
  op.Then(PressEsc);

  const CallRecord call = Click();
  EXPECT_EQ(call.espDelta, 0);
  EXPECT_EQ(call.cwAfter, AsStored(kHostControlWord));
  EXPECT_EQ(op.StepsLeft(), 0u);
  ASSERT_EQ(op.dialogs.size(), 1u);
  EXPECT_FALSE(IsWindow(op.dialogs[0]));
  EXPECT_TRUE(IsWindowEnabled(op.Window()));
  EXPECT_TRUE(op.boxes.empty());
  EXPECT_TRUE(station.ports.Calls().empty());
}

TEST_F(InitDialog, ARunOnPorts15To16InitializesNozzles1To4) {
  Operator op(kHostTitle);
  Station station(op.Window());
  op.Then([&](HWND dialog) {
    RunOnTheLastPair(dialog);
    EXPECT_EQ(ProgressOf(dialog), 100);
    EXPECT_TRUE(op.boxes.empty());
  });
  op.Then([](HWND dialog) { EXPECT_TRUE(Screenshot(dialog)); });
  op.Then(PressEsc);
  Click();
  EXPECT_EQ(op.StepsLeft(), 0u);

  // Sent on 15 and answered on 16, through the driver made last, not the
  // one the entry was added through.
  EXPECT_EQ(station.ports.Frames(), RunFrames());
  for (const PmCall& call : station.ports.Calls())
    if (call.position == DRAVINK_PM_MAKE_REQUEST) {
      const bool send = call.args[2] > 0;  // frame length
      EXPECT_EQ(call.args[0], send ? kLine : kLine + 1) << call;
    }
  EXPECT_TRUE(firstPorts->Calls().empty());

  // Every opening is fresh: the first item, the bar at 0; the close box closes it.
  Operator again(kHostTitle);
  Station next(again.Window());
  again.Then([](HWND dialog) {
    EXPECT_EQ(SendMessageW(ComPortList(dialog), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(ProgressOf(dialog), 0);
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  Click();
  EXPECT_EQ(again.StepsLeft(), 0u);
  ASSERT_EQ(again.dialogs.size(), 1u);
  EXPECT_FALSE(IsWindow(again.dialogs[0]));
}

// A message of the run, and an error that leaves the run, both in a box
// owned by the dialog and titled as the host's window, the error's with a
// full stop added and the stop icon, as the toolkit shows it; nothing more is
// sent, the dialog stays open with the line free, and Button3 closes it.
// Split mode tells a dispenser that does not answer well as free (0xC0).
TEST_F(InitDialog, WhatStopsARunIsShownInABoxOverTheDialog) {
  const struct {
    const char* name;
    uint32_t flags;
    void (*arrange)(Station&);
    const wchar_t* message;
    int32_t barWhileOpen, barAfter;
    int sent;    // the first frames of a whole run
    bool error;  // one that left the run
  } cases[] = {
      {"dispenser not free", 0, [](Station& s) { s.dispenser.state = "30"; },
       L"ТРК несвободна. Операция инициализации прервана", 0, 100, 1, false},
      {"stop of nozzle 2 fails", 0, [](Station& s) { s.dispenser.failingStop = 2; },
       L"Невозможно выполнить останов ТРК.", 40, 40, 8, true},
      {"the host's own exception", 0,
       [](Station& s) {
         s.ports.RaiseAt(DRAVINK_PM_SET_REPLY_CHECK, HostError(EXCEPTION_NONCONTINUABLE, {}));
       },
       L"External exception E0484F53.", 0, 0, 0, true},
      {"split, silent dispenser", 0x80, [](Station& s) { s.dispenser.silent = true; },
       L"ТРК не отвечает", 0, 100, 1, false},
      {"split, wrong check bytes", 0x80, [](Station& s) { s.dispenser.wrongCheck = true; },
       L"Ошибка обмена с ТРК", 0, 100, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Operator op(kHostTitle);
    Station station(op.Window(), c.flags);
    c.arrange(station);
    op.Then([&](HWND dialog) {
      RunOnTheLastPair(dialog);
      ASSERT_EQ(op.boxes.size(), 1u);
      const MessageBoxSeen& box = op.boxes[0];
      EXPECT_EQ(box.owner, dialog);
      EXPECT_EQ(box.windowClass, L"#32770");
      EXPECT_EQ(box.text, c.message);
      EXPECT_EQ(box.caption, kHostTitle);
      EXPECT_EQ(box.icon, c.error ? LoadIcon(nullptr, IDI_HAND) : nullptr);
      EXPECT_EQ(box.progress, c.barWhileOpen);
      EXPECT_EQ(ProgressOf(dialog), c.barAfter);
      EXPECT_TRUE(IsWindowVisible(dialog));
      EXPECT_TRUE(LineFreeForAnotherThread(station.driver, kLine));
    });
    op.Then([](HWND dialog) { SendMessageW(Button3(dialog), BM_CLICK, 0, 0); });
    Click();
    EXPECT_EQ(op.StepsLeft(), 0u);
    ASSERT_EQ(op.dialogs.size(), 1u);
    EXPECT_FALSE(IsWindow(op.dialogs[0]));
    const std::vector<std::string> run = RunFrames();
    EXPECT_EQ(station.ports.Frames(), std::vector<std::string>(run.begin(), run.begin() + c.sent));
  }
}

}  // namespace
}  // namespace dravink::wine
