// The command-line host's side of a Dravink.dll it loads (--module PATH):
// the module is reached only through dravink/host.h, as any host reaches
// it. A core port manager goes to the module as the host's binary
// port-manager object, and the module's driver comes back as a core TVM30
// whose operation table calls the module's 25 entries, so that the rest of
// the host drives either alike: Ops().GetState(driver, …).
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "dravink/host.h"
#include "driver/operation_table.h"
#include "driver/vm30.h"
#include "link/port_manager.h"
#include "platform/line_lock.h"

namespace dravink::cli::win32 {

// The module cannot be loaded or has neither factory.
class ModuleError : public HostError {
 public:
  using HostError::HostError;
};

// The module raised a structured exception that is none of its documented
// errors (ESerialIO, EAbstractError) nor the port manager's own.
class ModuleFault : public HostError {
 public:
  ModuleFault(DWORD code, const std::string& what) : HostError(what), code_(code) {}
  DWORD Code() const { return code_; }

 private:
  DWORD code_;
};

// What a C++ exception of the port manager becomes while it crosses the
// module: a structured exception with this code and no parameters. When it
// comes back out of an entry, the entry throws the original exception.
inline constexpr DWORD kPortManagerErrorCode = 0xE0434C49;  // "CLI"

// A core port manager as the host's binary object: each position the
// driver calls a __stdcall routine forwarding to ports. The validator and
// the reopen handler the module registers reach ports as core method
// pointers that call the module's routines under the structured-exception
// guard. The other positions raise kUnusedPositionCode.
class PortManagerView {
 public:
  static constexpr DWORD kUnusedPositionCode = 0xE0504F53;

  explicit PortManagerView(link::PortManager& ports);
  ~PortManagerView();
  PortManagerView(const PortManagerView&) = delete;
  PortManagerView& operator=(const PortManagerView&) = delete;

  DravinkPortManager* Host() { return &view_.host; }
  link::PortManager& Ports() { return ports_; }

 private:
  struct View {
    DravinkPortManager host;  // first: what the module holds
    PortManagerView* owner;
  };
  template <class Method>
  struct Registered {
    PortManagerView* owner;
    Method method;
  };
  using Check = Registered<DravinkReplyCheck>;
  using Reopen = Registered<DravinkReopenHandler>;
  friend struct ViewRoutines;

  link::PortManager& ports_;
  View view_;
  platform::Mutex lock_;
  // One record per channel, kept at its address: ports may hold it.
  std::map<int32_t, std::unique_ptr<Check>> checks_;
  std::map<int32_t, std::unique_ptr<Reopen>> reopens_;
};

// A loaded Dravink.dll. Its drivers live as long as it does: the module
// never frees a driver, and they are all gone when it is unloaded.
class LoadedModule {
 public:
  // LoadLibraryW; raises ModuleError.
  explicit LoadedModule(const std::wstring& path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // A new driver of the module on ports (GetVM30, or GetDriver25 when the
  // module exports only that), made current in the module as any factory
  // call makes it. flags: DRAVINK_FLAG_SPLIT_NOZZLES or 0.
  TVM30& NewDriver(link::PortManager& ports, uint32_t flags = 0, HWND appWindow = nullptr);

  // The file loaded, as Windows found it, and its file version ("1.0.0.26",
  // empty when it has no version resource).
  std::wstring Path() const;
  std::string FileVersion() const;

  // The module's driver object behind a driver made here.
  static DravinkDriver* RemoteOf(TVM30& driver);
  // The table of the drivers made here.
  static const OperationTable& Operations();

 private:
  struct Driver;
  HMODULE handle_;
  DravinkGetVM30Fn getVM30_;
  DravinkGetDriver25Fn getDriver25_;
  std::vector<std::unique_ptr<Driver>> drivers_;
};

}  // namespace dravink::cli::win32
