// `dravink init`: the initialization dialog's run on the terminal, with the
// same logic the Windows dialog runs.
#include "cli/commands/init.h"

#include <cstdio>
#include <iostream>

#include "cli/commands/outcome.h"
#include "cli/output/records.h"
#include "cli/system/system.h"
#include "platform/cp1251.h"
#include "ui/init_dialog.h"

namespace dravink::cli {

namespace {

// Ctrl-C during the run.
struct Interruption {};

// A message of the dialog's, which it shows in Russian alone, followed by
// its cause in English as every command's message is.
std::string WithCause(Session& s, std::string_view text) {
  std::string cause;
  if (text == ui::texts::kNotFree)
    cause = "the dispenser is not free; the initialization stopped";
  else if (text == ui::texts::kNoAnswer)
    cause = "the dispenser does not answer: " + s.Cause(s.Config().line);
  else if (text == ui::texts::kExchangeError)
    cause = "an exchange with the dispenser failed: " + s.Cause(s.Config().line);
  return cp1251::ToUtf8(text) + (cause.empty() ? "" : " (" + cause + ")");
}

class TerminalDialog final : public ui::InitTrkWindow, public ui::InitTrkControls {
 public:
  TerminalDialog(Session& s, int32_t item)
      : s_(s),
        item_(item),
        json_(s.Config().json),
        tty_(!json_ && &s.Out() == &std::cout && StdoutIsTerminal()) {}

  void ShowModal() override {
    ui::TInitTrkFrm form(*this);
    form.FormCreate();
    index_ = item_;  // the operator picks the pair
    if (json_) {
      Record r{"init"};
      Print(r.Add("ports", cp1251::ToUtf8(ui::ComPortItem(index_))), true, s_.Out());
    } else {
      s_.Out() << cp1251::ToUtf8(ui::texts::kCaption) << ": "
               << cp1251::ToUtf8(ui::ComPortItem(index_)) << "\n"
               << cp1251::ToUtf8(ui::texts::kLabel3) << "\n";
    }
    form.ProgButtonClick();  // errors go to the caller, which reports them
    if (tty_) s_.Out() << "\n";
  }

  int32_t ItemIndex() override { return index_; }
  void SetItemIndex(int32_t index) override { index_ = index; }
  void SetProgress(int32_t position) override {
    // Between two steps: the dialog's loop ends here, its line unlocked on the way out.
    if (Interrupted()) throw Interruption{};
    constexpr int kWidth = 40;
    if (json_) {
      Record r{"init"};
      Print(r.Add("progress", int64_t{position}), true, s_.Out());
      s_.Out().flush();  // as it goes, through a pipe too
      return;
    }
    if (!tty_) {
      s_.Out() << "progress " << position << "%" << std::endl;
      return;
    }
    const int filled = kWidth * position / 100;
    s_.Out() << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
             << position << "%" << std::flush;
  }
  void ShowMessage(std::string_view text) override {
    message_ = text;
    if (json_) {
      Record r{"init"};
      Print(r.Add("message", WithCause(s_, text)), true, s_.Out());
      return;
    }
    s_.Out() << (tty_ ? "\n" : "") << WithCause(s_, text) << "\n";
  }

  std::string_view Message() const { return message_; }

 private:
  Session& s_;
  int32_t item_;
  const bool json_;
  const bool tty_;
  int32_t index_ = -1;
  std::string_view message_;
};

}  // namespace

int RunInit(Session& session) {
  const int32_t line = session.Config().line;
  if (line % 2 == 0 || line > 2 * ui::kPortPairs - 1) {
    return Failed(session, Record{"init"},
                  "--line picks a pair as the dialog does: 1, 3, 5, ..., 15", kExitUsage);
  }
  // The dialog's sequence asks address 1 alone.
  if (session.Config().addr != 1)
    return Failed(session, Record{"init"},
                  "the initialization runs the dialog's sequence, which drives address 1 "
                  "only: give no --addr (or --addr 1)",
                  kExitUsage);
  // Its doses go out at the stored prices, which the driver refuses when
  // negative: the slots the user gave none hold 0, as in a fresh driver.
  for (int32_t slot = 1; slot <= kPriceSlots; ++slot)
    if (!session.Priced(slot)) session.Ops().SetPrice(session.Driver(), line, 0, slot, 0, 0, 0.0);
  Interrupts interrupts;  // Ctrl-C stops the run, not the program
  TerminalDialog dialog(session, (line - 1) / 2);
  ui::SetInitTrkWindow(&dialog);
  bool interrupted = false;
  const int status = RunReported(session, "init", [&](Session&) {
    try {
      ui::ShowInitDialog();
    } catch (const Interruption&) {
      interrupted = true;
    }
    return kExitOk;
  });
  ui::SetInitTrkWindow(nullptr);
  if (interrupted) {
    if (!session.Config().json && StdoutIsTerminal()) session.Out() << "\n";
    // A dose the run has sent may be held (0xC8): a stop request takes it back.
    RunReported(session, "init", [](Session& s) {
      s.Ops().Stop(s.Driver(), s.Config().line, 1, true);
      Record r{"init"};
      r.Add("interrupted", true).Add("stop", "sent").Link(s.Link());
      Print(r, s.Config().json, s.Out());
      s.Err() << "init: interrupted; a stop request went to address 1, so that no dose of the "
                 "run stays held\n";
      return kExitInterrupted;
    });
    return kExitInterrupted;
  }
  if (status != kExitOk) return status;
  if (dialog.Message().empty()) return kExitOk;
  // Stopped: busy with a good link is a refusal; silence or errors are the line's.
  session.Err() << "init: " << WithCause(session, dialog.Message()) << "\n";
  return dialog.Message() == ui::texts::kNotFree ? kExitFailed : kExitLink;
}

}  // namespace dravink::cli
