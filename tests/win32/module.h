// Dravink.dll as a host loads it: LoadLibrary and GetProcAddress, and from
// then on only what dravink/host.h states.
#pragma once

#include <windows.h>

#include "dravink/host.h"

namespace dravink::wine {

class Module {
 public:
  // The module beside the test program, loaded once.
  static Module& Get();

  HMODULE Handle() const { return handle_; }
  DravinkGetDriver25Fn GetDriver25() const { return getDriver25_; }
  DravinkGetVM30Fn GetVM30() const { return getVM30_; }

 private:
  Module();
  HMODULE handle_;
  DravinkGetDriver25Fn getDriver25_;
  DravinkGetVM30Fn getVM30_;
};

// The address of entry `index` of a driver's table, as a host finds it.
inline const void* EntryAddress(DravinkDriver* driver, int index) {
  return reinterpret_cast<void* const*>(driver->Entries)[index];
}

}  // namespace dravink::wine
