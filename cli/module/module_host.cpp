/*
 * Loads a driver DLL and carries calls across its boundary in both directions. NewDriver builds a
 * Driver, hands the view inside it to the module's factory and keeps the module's object in
 * remote. Calls on that driver go through kOperations and IntoModule::Call into the module; the
 * module's calls on its port manager come back through kViewTable and ViewRoutines to the core
 * ports. C++ exceptions do not unwind through module frames: Forwarded parks one in the thread's
 * pendingError and raises a structured exception, and Rethrow turns what comes out of the module
 * into a C++ exception again.
 */
#include "cli/module/module_host.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "commands/messages.h"
#include "driver/errors.h"
#include "platform/pause.h"
#include "ports/win32/system_text.h"
#include "ports/win32/utf8.h"
#include "win32/entry_list.h"
#include "win32/host_call.h"

namespace dravink::cli::win32 {

using ports::win32::SystemText;
using ports::win32::Utf8;

// Transfer and MakeRequest hand requests across by cast and by memcpy, with no conversion of
// fields, so the two types must agree. These checks catch a change of size, not a reordering of
// fields.
static_assert(sizeof(link::TransferRequest) == sizeof(DravinkTransferRequest));
static_assert(sizeof(TrkState) == sizeof(DravinkTrkState));

namespace {

// The port manager's exception on its way through the module, per thread:
// an exchange runs on the thread that called the entry.
thread_local std::exception_ptr pendingError;

// The structured exception carries no parameters; the C++ one waits in pendingError until Rethrow,
// on the same thread, sees the code and takes it.
[[noreturn]] void RaisePending(std::exception_ptr error) noexcept {
  pendingError = std::move(error);
  // Nothing of this frame needs destroying: the module's guard unwinds it.
  RaiseException(kPortManagerErrorCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::terminate();  // a noncontinuable exception does not come back
}

// Runs body for a routine the module calls. A C++ exception may not unwind
// through the module: it crosses as a structured exception, raised after
// the catch block has been left.
template <class F>
auto Forwarded(F body) noexcept -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  // Declared outside the try block so that it outlives the handler and the raise can happen after
  // it.
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<Result>) {
      body();
      return;
    } else {
      return body();
    }
  } catch (...) {
    error = std::current_exception();
  }
  // The exchange leaves a null pointer in this frame, so no reference is lost if the frame is
  // unwound without running its destructors.
  RaisePending(std::exchange(error, nullptr));
}

std::string Hex(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

// What a structured exception out of the module means to the core.
[[noreturn]] void Rethrow(const EXCEPTION_RECORD& r) {
  // The exchange also clears the slot, so an old exception cannot be thrown a second time. With
  // this code but nothing parked, control falls through to ModuleFault below.
  if (r.ExceptionCode == kPortManagerErrorCode) {
    if (std::exception_ptr error = std::exchange(pendingError, nullptr))
      std::rethrow_exception(error);
  }
  // The parameters are read as pointer and length only when there are exactly two. A serial error
  // without them, or with a null text, ends as a ModuleFault.
  const bool withText = r.NumberParameters == 2;
  const auto* text =
      withText
          ? reinterpret_cast<const char*>(r.ExceptionInformation[DRAVINK_EXCEPTION_PARAM_MESSAGE])
          : nullptr;
  const std::size_t length = withText ? r.ExceptionInformation[DRAVINK_EXCEPTION_PARAM_LENGTH] : 0;
  if (r.ExceptionCode == DRAVINK_EXCEPTION_SERIAL_IO && text != nullptr) {
    const std::string_view message(text, length);
    // The core's own text where it is one, so that it compares as the core's.
    for (std::string_view known : messages::kAll)
      if (known == message) throw ESerialIO(known);
    throw ESerialIO(message);  // the module's static text, valid while it is loaded
  }
  if (r.ExceptionCode == DRAVINK_EXCEPTION_ABSTRACT) throw EAbstractError();
  throw ModuleFault(r.ExceptionCode, "the module raised exception " + Hex(r.ExceptionCode));
}

}  // namespace

// --------------------------------------------- the port manager as the module sees it

struct ViewRoutines {
  // self is the address of View::host, the first member, so it is also the address of the View,
  // which leads to its owner. A member placed before host would break this cast.
  static link::PortManager& Of(DravinkPortManager* self) {
    return reinterpret_cast<PortManagerView::View*>(self)->owner->ports_;
  }
  static PortManagerView& Owner(DravinkPortManager* self) {
    return *reinterpret_cast<PortManagerView::View*>(self)->owner;
  }

  static int32_t DRAVINK_CALL GetError(DravinkPortManager* self, int32_t channel) {
    return Forwarded([&] { return Of(self).GetError(channel); });
  }
  static void DRAVINK_CALL SetError(DravinkPortManager* self, int32_t channel, int32_t code) {
    Forwarded([&] { Of(self).SetError(channel, code); });
  }
  static void DRAVINK_CALL SetStatus(DravinkPortManager* self, int32_t channel, uint32_t status) {
    // Only the low eight bits reach the port manager: 0x101 arrives as 0x01.
    Forwarded([&] { Of(self).SetStatus(channel, static_cast<uint8_t>(status)); });
  }
  static uint8_t DRAVINK_CALL GetStatus(DravinkPortManager* self, int32_t channel) {
    return Forwarded([&] { return Of(self).GetStatus(channel); });
  }

  // The module's validator, called for ports under the guard.
  static bool Check(void* data, uint8_t channel, const uint8_t* reply, int32_t ignored,
                    const uint8_t& received, const uint8_t& expected) {
    // data is the record that Keep made for the channel. If the module's routine raises, Rethrow
    // throws a C++ exception up through ports; when ports was itself called by the module,
    // Forwarded catches it there and carries it over the next boundary.
    const DravinkReplyCheck v = static_cast<PortManagerView::Check*>(data)->method;
    try {
      return dravink::win32::CallHost([&]() noexcept {
        return v.Code(v.Data, channel, reply, ignored, &received, &expected) != 0;
      });
    } catch (const dravink::win32::HostException& e) {
      Rethrow(e.Record());
    }
  }
  // Same path as Check: the stored routine runs under the guard and its structured exception
  // continues as a C++ one.
  static void Reopen(void* data, int32_t channel) {
    const DravinkReopenHandler h = static_cast<PortManagerView::Reopen*>(data)->method;
    try {
      dravink::win32::CallHost([&]() noexcept { h.Code(h.Data, channel); });
    } catch (const dravink::win32::HostException& e) {
      Rethrow(e.Record());
    }
  }

  template <class Record, class Method>
  static Record* Keep(PortManagerView& owner, std::map<int32_t, std::unique_ptr<Record>>& kept,
                      int32_t channel, Method method) {
    platform::MutexGuard held(owner.lock_);
    // A second registration for a channel overwrites the record in place, so a pointer given to
    // ports earlier stays valid and now leads to the new method.
    auto& slot = kept[channel];
    if (!slot) slot = std::make_unique<Record>();
    *slot = Record{&owner, method};
    return slot.get();
  }

  static void DRAVINK_CALL SetReplyCheck(DravinkPortManager* self, int32_t channel,
                                         DravinkReplyCheck validator) {
    Forwarded([&] {
      PortManagerView& owner = Owner(self);
      // The record is filled before ports gets its address, so a callback that comes at once finds
      // its method.
      auto* kept = Keep(owner, owner.checks_, channel, validator);
      owner.ports_.SetReplyCheck(channel, link::ReplyValidator{&Check, kept});
    });
  }
  static void DRAVINK_CALL SetReopenHandler(DravinkPortManager* self, int32_t channel,
                                            DravinkReopenHandler handler) {
    Forwarded([&] {
      PortManagerView& owner = Owner(self);
      auto* kept = Keep(owner, owner.reopens_, channel, handler);
      owner.ports_.SetReopenHandler(channel, link::ReopenHandler{&Reopen, kept});
    });
  }
  static void DRAVINK_CALL OpenPort(DravinkPortManager* self, int32_t channel, int32_t mode,
                                    int32_t speed, int32_t buffer, int32_t format, int32_t flags) {
    Forwarded([&] { Of(self).OpenPort(channel, mode, speed, buffer, format, flags); });
  }
  static int32_t DRAVINK_CALL Transfer(DravinkPortManager* self, const DravinkTransferRequest* pair,
                                       int32_t count) {
    return Forwarded([&] {
      return Of(self).Transfer(reinterpret_cast<const link::TransferRequest*>(pair), count);
    });
  }
  static void DRAVINK_CALL MakeRequest(DravinkTransferRequest* result, DravinkPortManager* self,
                                       int32_t channel, int32_t channel2, const uint8_t* frame,
                                       int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                       int32_t a, int32_t b) {
    Forwarded([&] {
      const link::TransferRequest request =
          Of(self).MakeRequest(channel, channel2, frame, frameLength, buffer, replyLength, a, b);
      // The request goes back through result, the caller's own storage, as plain bytes.
      std::memcpy(result->Bytes, request.bytes.data(), sizeof result->Bytes);
    });
  }
  // Arguments unknown, so it never returns: nothing to pop.
  static void DRAVINK_CALL Unused() {
    RaiseException(PortManagerView::kUnusedPositionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }

  // Treats the table as an array of DRAVINK_PM_POSITIONS function pointers and fills it with
  // Unused first. The named entries must be set after that loop, or it would erase them.
  static DravinkPortManagerTable Table() {
    DravinkPortManagerTable t;
    auto* slots = reinterpret_cast<DravinkPortUnused*>(&t);
    for (int i = 0; i < DRAVINK_PM_POSITIONS; ++i) slots[i] = &Unused;
    t.GetError = &GetError;
    t.SetError = &SetError;
    t.SetStatus = &SetStatus;
    t.GetStatus = &GetStatus;
    t.SetReplyCheck = &SetReplyCheck;
    t.SetReopenHandler = &SetReopenHandler;
    t.OpenPort = &OpenPort;
    t.Transfer = &Transfer;
    t.MakeRequest = &MakeRequest;
    return t;
  }
};

namespace {
// One table serves every view; the routines tell views apart by self alone.
const DravinkPortManagerTable kViewTable = ViewRoutines::Table();
}  // namespace

// view_ stores the address of this object, one reason why a view cannot be copied.
PortManagerView::PortManagerView(link::PortManager& ports)
    : ports_(ports), view_{{&kViewTable}, this} {}
PortManagerView::~PortManagerView() = default;

// ------------------------------------------------------------ the driver

struct LoadedModule::Driver : TVM30 {
  Driver(link::PortManager& ports, uint32_t flags)
      : TVM30(flags, &ports, platform::SleepingPause(), LoadedModule::Operations()), view(ports) {}
  // Part of the driver, so the port manager object given to the module lasts as long as the driver
  // does.
  PortManagerView view;
  // Null until NewDriver stores the factory's result. IntoModule::Call reads through it, so no
  // operation may run on the driver before that.
  DravinkDriver* remote = nullptr;
};

namespace {

// Calls one entry of the module's driver behind d, under the guard.
struct IntoModule {
  template <class F>
  static auto Call(TVM30& d, F call) {
    DravinkDriver* self = LoadedModule::RemoteOf(d);
    try {
      // The Entries pointer is read inside the guarded call too, so a fault while fetching the
      // table is handled like one in the entry itself.
      return dravink::win32::CallHost([&]() noexcept { return call(self, *self->Entries); });
    } catch (const dravink::win32::HostException& e) {
      Rethrow(e.Record());
    }
  }
};

// The module's menu entry needs a host menu of host.h's kind, which the
// command-line host does not have.
void AddMenu(TVM30&, toolkit::MenuItem*, toolkit::MenuFactory*) {
  throw std::logic_error("the module's menu entry needs a host menu");
}

// The core's table of a driver the loaded module made: every entry is the
// module's.
const OperationTable kOperations =
    dravink::win32::EveryEntry<OperationTable>([]<class Adapter, int position>() {
      // position is a template argument, so the choice is made at compile time and ToHost is not
      // instantiated for the menu entry.
      if constexpr (position == DRAVINK_ADD_MENU)
        return &AddMenu;
      else
        return &Adapter::template ToHost<IntoModule>;
    });

}  // namespace

const OperationTable& LoadedModule::Operations() {
  return kOperations;
}

DravinkDriver* LoadedModule::RemoteOf(TVM30& driver) {
  // The cast is unchecked: driver must be one that NewDriver made, since any other TVM30 has no
  // remote to read.
  return static_cast<Driver&>(driver).remote;
}

LoadedModule::LoadedModule(const std::wstring& path)
    : handle_(LoadLibraryW(path.c_str())), getVM30_(nullptr), getDriver25_(nullptr) {
  if (handle_ == nullptr)
    throw ModuleError("cannot load " + Utf8(path) + ": " + SystemText(GetLastError(), Utf8(path)));
  // GetProcAddress hands back a plain FARPROC whatever the export is.
  getVM30_ = reinterpret_cast<DravinkGetVM30Fn>(
      reinterpret_cast<void*>(GetProcAddress(handle_, DRAVINK_EXPORT_GETVM30)));
  getDriver25_ = reinterpret_cast<DravinkGetDriver25Fn>(
      reinterpret_cast<void*>(GetProcAddress(handle_, DRAVINK_EXPORT_GETDRIVER25)));
  if (getVM30_ == nullptr && getDriver25_ == nullptr) {
    // A constructor that throws gets no destructor call, so the library has to be released here.
    FreeLibrary(handle_);
    throw ModuleError(Utf8(path) + " exports neither " DRAVINK_EXPORT_GETVM30
                                   " nor " DRAVINK_EXPORT_GETDRIVER25);
  }
}

std::wstring LoadedModule::Path() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // The result is the length without the terminator when the path fits, and the buffer size when
    // it was cut. A path of 300 characters first gives 260, the buffer grows to 520, and the
    // second call returns 300. A failure gives 0 and so an empty path.
    const DWORD n = GetModuleFileNameW(handle_, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);  // cut short: a longer path
  }
}

// Read from the loaded image's own version resource (kernel32 alone, no
// version.dll): VS_VERSIONINFO's header, its key, then VS_FIXEDFILEINFO on a
// 32-bit boundary.
std::string LoadedModule::FileVersion() const {
  // A null from any of these steps runs on to data, and the check below then returns an empty
  // version before asking for the resource's size.
  const HRSRC found = FindResourceW(handle_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  const HGLOBAL loaded = found ? LoadResource(handle_, found) : nullptr;
  const auto* data = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
  // Six header bytes and the 32 of the key, 16 wide characters with the terminator, make 38,
  // rounded up to 40.
  constexpr std::size_t kFixedAt = (6 + sizeof L"VS_VERSION_INFO" + 3) & ~std::size_t{3};
  if (!data || SizeofResource(handle_, found) < kFixedAt + sizeof(VS_FIXEDFILEINFO)) return {};
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, data + kFixedAt, sizeof fixed);
  if (fixed.dwSignature != 0xFEEF04BD) return {};
  char text[48];
  // The high word of each half comes first: 0x00010000 and 0x0000001A give 1.0.0.26.
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu",
                static_cast<unsigned long>(HIWORD(fixed.dwFileVersionMS)),
                static_cast<unsigned long>(LOWORD(fixed.dwFileVersionMS)),
                static_cast<unsigned long>(HIWORD(fixed.dwFileVersionLS)),
                static_cast<unsigned long>(LOWORD(fixed.dwFileVersionLS)));
  return text;
}

LoadedModule::~LoadedModule() {
  // This runs before the members are destroyed, so the Driver objects go after the module is
  // unloaded. Their destructors must not call into it.
  FreeLibrary(handle_);
}

TVM30& LoadedModule::NewDriver(link::PortManager& ports, uint32_t flags, HWND appWindow) {
  // The driver comes first because the factory needs the address of its view. If the factory
  // raises, Rethrow leaves by exception, the unique_ptr frees the driver and drivers_ is
  // unchanged.
  auto driver = std::make_unique<Driver>(ports, flags);
  DravinkPortManager* view = driver->view.Host();
  try {
    driver->remote = dravink::win32::CallHost([&]() noexcept {
      return getVM30_ ? getVM30_(flags, appWindow, view)
                      : getDriver25_(flags, appWindow, view, 0, 0, 0, 0, 0);
    });
  } catch (const dravink::win32::HostException& e) {
    Rethrow(e.Record());
  }
  // The vector holds pointers, so references returned earlier stay valid when it grows.
  drivers_.push_back(std::move(driver));
  return *drivers_.back();
}

}  // namespace dravink::cli::win32
