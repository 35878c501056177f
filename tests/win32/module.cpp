/*
 * Loads Dravink.dll from the test program's own folder and looks up its two exports: one shared
 * instance stays loaded, while each fresh copy gets its own file name, because loading the same
 * path again would only return the module already in memory.
 */
#include "module.h"

#include <stdexcept>

namespace dravink::wine {

std::wstring BesideProgram(const std::wstring& name) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  // Cutting after the last separator keeps it; with none, npos + 1 wraps to 0 and the name stands
  // alone.
  return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

namespace {

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

Module::Module(std::wstring path, bool copy)
    : path_(std::move(path)), copy_(copy), handle_(LoadLibraryW(path_.c_str())) {
  if (handle_ == nullptr) {
    // A constructor that throws runs no destructor, so the copied file has to go here.
    if (copy_) DeleteFileW(path_.c_str());
    throw std::runtime_error("Dravink.dll does not load");
  }
  getDriver25_ = Export<DravinkGetDriver25Fn>(handle_, DRAVINK_EXPORT_GETDRIVER25);
  getVM30_ = Export<DravinkGetVM30Fn>(handle_, DRAVINK_EXPORT_GETVM30);
}

Module::~Module() {
  if (!copy_) return;
  // Unloading comes first: Windows does not delete a file while it is mapped as a loaded module.
  FreeLibrary(handle_);
  DeleteFileW(path_.c_str());
}

Module& Module::Get() {
  static Module module(BesideProgram(L"Dravink.dll"), false);
  return module;
}

std::unique_ptr<Module> Module::FreshCopy() {
  static int copies = 0;
  const std::wstring path = BesideProgram(L"Dravink-" + std::to_wstring(GetCurrentProcessId()) +
                                          L"-" + std::to_wstring(++copies) + L".dll");
  if (!CopyFileW(BesideProgram(L"Dravink.dll").c_str(), path.c_str(), FALSE))
    throw std::runtime_error("Dravink.dll cannot be copied");
  return std::unique_ptr<Module>(new Module(path, true));
}

}  // namespace dravink::wine
