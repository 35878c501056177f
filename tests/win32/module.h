// Dravink.dll as a host loads it: LoadLibrary and GetProcAddress, and from
// then on only what dravink/host.h states.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "dravink/host.h"

namespace dravink::wine {

class Module {
 public:
  // The module beside the test program, loaded once.
  static Module& Get();
  // A copy of it under a file name of its own, loaded afresh: its
  // module-wide state (whether the menu entry may still be added, the
  // current driver) is as at load. Unloaded and deleted with the object.
  static std::unique_ptr<Module> FreshCopy();
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  HMODULE Handle() const { return handle_; }
  DravinkGetDriver25Fn GetDriver25() const { return getDriver25_; }
  DravinkGetVM30Fn GetVM30() const { return getVM30_; }

 private:
  Module(std::wstring path, bool copy);
  std::wstring path_;
  bool copy_;
  HMODULE handle_;
  DravinkGetDriver25Fn getDriver25_;
  DravinkGetVM30Fn getVM30_;
};

// The path of the file name beside the test program.
std::wstring BesideProgram(const std::wstring& name);

// The address of entry `index` of a driver's table, as a host finds it.
inline const void* EntryAddress(DravinkDriver* driver, int index) {
  return reinterpret_cast<void* const*>(driver->Entries)[index];
}

}  // namespace dravink::wine
