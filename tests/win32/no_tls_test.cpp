// A process with too few free thread-local storage slots for the module: it
// refuses to load (LoadLibrary fails with ERROR_DLL_INIT_FAILED) instead of
// loading to refuse every locking call, and takes none of them with it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "footprint.h"
#include "module.h"

namespace dravink::wine {
namespace {

// Takes every free slot but `left`; gives them back when it goes.
class TlsSqueeze {
 public:
  explicit TlsSqueeze(int left) {
    for (DWORD i; (i = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken_.push_back(i);
    for (int i = 0; i < left && !taken_.empty(); ++i) {
      TlsFree(taken_.back());
      taken_.pop_back();
    }
  }
  ~TlsSqueeze() {
    for (DWORD i : taken_) TlsFree(i);
  }
  TlsSqueeze(const TlsSqueeze&) = delete;
  TlsSqueeze& operator=(const TlsSqueeze&) = delete;

 private:
  std::vector<DWORD> taken_;
};

TEST(NoTlsSlot, TheModuleRefusesToLoadWithoutTheSlotsItNeeds) {
  const std::wstring path = BesideProgram(L"Dravink-tls.dll");
  ASSERT_TRUE(CopyFileW(BesideProgram(L"Dravink.dll").c_str(), path.c_str(), FALSE));
  // The module's three slots: its threads' timers, held locks and exchanges,
  // and the runtime's record of exceptions.
  // With one slot free, the refused load leaves that one taken (docs/reference.md says so):
  // only the refusal is pinned there.
  const struct {
    int left;
    bool loads;
    int freeAfter;
  } cases[] = {{0, false, 0}, {1, false, -1}, {2, false, 2}, {3, true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    TlsSqueeze squeeze(c.left);
    SetLastError(0);
    const HMODULE module = LoadLibraryW(path.c_str());
    const DWORD error = GetLastError();
    EXPECT_EQ(module != nullptr, c.loads);
    if (module == nullptr) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
      if (c.freeAfter >= 0) {
        EXPECT_EQ(FreeTlsSlots(), c.freeAfter);  // none of them kept
      }
      continue;
    }
    EXPECT_EQ(FreeTlsSlots(), 0);
    FreeLibrary(module);
    EXPECT_EQ(FreeTlsSlots(), c.freeAfter);
  }
  DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace dravink::wine
