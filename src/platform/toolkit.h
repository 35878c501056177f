// The form and menu toolkit as the driver's operator tools use it. The
// Windows module implements these with real windows and the host's menu
// items, tests with recorders, the command-line host on the terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace dravink::toolkit {

using WindowHandle = std::uintptr_t;

// The module's application object: owner of the windows the module opens.
class Application {
 public:
  static void SetHandle(WindowHandle handle) { handle_.store(handle, std::memory_order_relaxed); }
  static WindowHandle Handle() { return handle_.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<WindowHandle> handle_{0};
};

// A click event: code(data, sender), like a method pointer.
struct ClickHandler {
  using Code = void (*)(void* data, void* sender);
  Code code = nullptr;
  void* data = nullptr;
};

// A menu item of the host's menu. Captions and hints are Windows-1251 bytes.
class MenuItem {
 public:
  virtual int32_t Count() = 0;
  virtual MenuItem* Item(int32_t index) = 0;
  // Valid until the next call on this item.
  virtual std::string_view Caption() = 0;
  virtual void SetCaption(std::string_view cp1251) = 0;
  virtual void SetHint(std::string_view cp1251) = 0;
  virtual void SetHelpContext(int32_t context) = 0;
  virtual void SetShortCut(uint16_t shortcut) = 0;
  virtual void SetOnClick(ClickHandler handler) = 0;

 protected:
  ~MenuItem() = default;
};

// The host's AddItem routine: a new item under parent at index.
class MenuFactory {
 public:
  virtual MenuItem* AddItem(MenuItem* parent, int32_t index) = 0;

 protected:
  ~MenuFactory() = default;
};

}  // namespace dravink::toolkit
