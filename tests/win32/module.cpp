#include "module.h"

#include <stdexcept>
#include <string>

namespace dravink::wine {

namespace {
std::wstring BesideProgram(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

Module::Module() : handle_(LoadLibraryW(BesideProgram(L"Dravink.dll").c_str())) {
  if (handle_ == nullptr) throw std::runtime_error("Dravink.dll does not load");
  getDriver25_ = Export<DravinkGetDriver25Fn>(handle_, DRAVINK_EXPORT_GETDRIVER25);
  getVM30_ = Export<DravinkGetVM30Fn>(handle_, DRAVINK_EXPORT_GETVM30);
}

Module& Module::Get() {
  static Module module;
  return module;
}

}  // namespace dravink::wine
