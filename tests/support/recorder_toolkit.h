// Recorder controls and menus for the operator tools.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "ui/init_dialog.h"

namespace dravink::testing {

// ItemIndex and SetItemIndex share the public index field, so whoever owns the controls can pick
// an item by writing it directly, without going through a setter.
class RecorderControls final : public ui::InitTrkControls {
 public:
  int32_t ItemIndex() override { return index; }
  void SetItemIndex(int32_t i) override { index = i; }
  void SetProgress(int32_t position) override { progress.push_back(position); }
  void ShowMessage(std::string_view text) override {
    messages.emplace_back(text);
    // Grows in step with messages, so equal positions belong together: after progress 10 and 50 a
    // message stores 50, and one shown before any progress stores -1.
    progressAtMessage.push_back(progress.empty() ? -1 : progress.back());
    // Runs last, so the callback already finds this message and its progress in the vectors.
    if (onMessage) onMessage();
  }

  int32_t index = -1;
  std::vector<int32_t> progress;
  std::vector<std::string> messages;
  std::vector<int32_t> progressAtMessage;
  std::function<void()> onMessage;  // runs while the message is open
};

class RecorderMenuItem final : public toolkit::MenuItem {
 public:
  explicit RecorderMenuItem(std::string caption = {}) : caption(std::move(caption)) {}
  RecorderMenuItem* Add(std::string text) {
    // Each child has its own heap allocation, so the pointer returned here stays valid when
    // children grows and reallocates.
    children.push_back(std::make_unique<RecorderMenuItem>(std::move(text)));
    return children.back().get();
  }

  int32_t Count() override { return static_cast<int32_t>(children.size()); }
  MenuItem* Item(int32_t index) override {
    return children.at(static_cast<std::size_t>(index)).get();
  }
  std::string_view Caption() override { return caption; }
  void SetCaption(std::string_view text) override { caption = text, log.push_back("Caption"); }
  void SetHint(std::string_view text) override { hint = text, log.push_back("Hint"); }
  void SetHelpContext(int32_t c) override { helpContext = c, log.push_back("HelpContext"); }
  void SetShortCut(uint16_t s) override { shortCut = s, log.push_back("ShortCut"); }
  void SetOnClick(toolkit::ClickHandler h) override { onClick = h, log.push_back("OnClick"); }
  void Click() { onClick.code(onClick.data, this); }

  std::string caption, hint;
  int32_t helpContext = -1;
  int32_t shortCut = -1;
  toolkit::ClickHandler onClick;
  std::vector<std::string> log;  // property writes in order
  std::vector<std::unique_ptr<RecorderMenuItem>> children;
};

class RecorderMenuFactory final : public toolkit::MenuFactory {
 public:
  toolkit::MenuItem* AddItem(toolkit::MenuItem* parent, int32_t index) override {
    // Thrown before anything is recorded: a failed call leaves both indices and the parent's
    // children as they were.
    if (fail) throw std::runtime_error("AddItem failed");
    indices.push_back(index);
    // The position is only recorded; the new item goes to the end whatever index says. The cast
    // needs a parent that is a RecorderMenuItem.
    return static_cast<RecorderMenuItem*>(parent)->Add("");
  }
  std::vector<int32_t> indices;
  bool fail = false;
};

// A dialog that, when shown, presses the button once on recorder controls.
class RecorderWindow final : public ui::InitTrkWindow {
 public:
  // The form ends with this call, but controls stays until the next show, so its messages and
  // progress can be read afterwards.
  void ShowModal() override {
    controls = std::make_unique<RecorderControls>();
    ui::TInitTrkFrm form(*controls);
    form.FormCreate();
    // Set after FormCreate, so pressItem wins over an index chosen while the form is created.
    controls->index = pressItem;
    form.ProgButtonClick();
    ++shown;
  }
  int32_t pressItem = 0;
  int shown = 0;
  std::unique_ptr<RecorderControls> controls;
};

}  // namespace dravink::testing
