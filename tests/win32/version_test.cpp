// The module's version record, as Windows shows it in the file's properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module.h"

namespace dravink::wine {
namespace {

// SetUp copies the module's version resource into data_, and Value looks entries up in that copy.
// A fatal failure in SetUp keeps the test body from running on an empty block.
class VersionRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t path[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(Module::Get().Handle(), path, MAX_PATH), 0u);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_NE(size, 0u);
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data_.data()));
  }

  // Returns a pointer into data_, valid while the vector is neither resized nor destroyed, or null
  // when the key is absent, in which case length is left untouched. For strings the length counts
  // characters, for other values bytes.
  template <class T>
  const T* Value(const wchar_t* key, UINT* length = nullptr) {
    void* value = nullptr;
    UINT n = 0;
    if (!VerQueryValueW(data_.data(), key, &value, &n)) return nullptr;
    if (length) *length = n;
    return static_cast<const T*>(value);
  }

  std::vector<BYTE> data_;
};

TEST_F(VersionRecord, FileAndProductVersions) {
  const auto* fixed = Value<VS_FIXEDFILEINFO>(L"\\");
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The file version is the project's; the product version stays that of
  // the binary interface.
  EXPECT_EQ(fixed->dwFileVersionMS, (DRAVINK_VERSION_MAJOR << 16u) | DRAVINK_VERSION_MINOR);
  // Each half packs two 16-bit numbers, the more significant one in the upper word.
  EXPECT_EQ(fixed->dwFileVersionLS, (DRAVINK_VERSION_PATCH << 16u) | DRAVINK_VERSION_TWEAK);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
}

TEST_F(VersionRecord, RussianInWindows1251) {
  UINT length = 0;
  const auto* translation = Value<WORD>(L"\\VarFileInfo\\Translation", &length);
  ASSERT_NE(translation, nullptr);
  // Four bytes are a single pair of 16-bit values, so the module declares exactly one language and
  // code page.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0419);
  EXPECT_EQ(translation[1], 1251);
}

TEST_F(VersionRecord, OnlyTheVersionStringsAreFilledIn) {
  const struct {
    const wchar_t* field;
    std::wstring value;
  } cases[] = {{L"FileVersion", L"" DRAVINK_VERSION},
               {L"ProductVersion", L"1.0.0.0"},
               {L"CompanyName", L""},
               {L"FileDescription", L""},
               {L"InternalName", L""},
               {L"LegalCopyright", L""},
               {L"OriginalFilename", L""},
               {L"ProductName", L""}};
  for (const auto& c : cases) {
    // The key joins the language and the code page in hexadecimal: 0419, then 04E3, which is 1251.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\041904E3\\") + c.field;
    UINT length = 0;
    const auto* text = Value<wchar_t>(key.c_str(), &length);
    // The reported length may include the terminator, so the text is cut at the first null. A
    // missing field gets a visible marker, otherwise it would pass for one that is present but
    // empty.
    const std::wstring value = text ? std::wstring(text, wcsnlen(text, length)) : L"(missing)";
    EXPECT_EQ(value, c.value) << "field " << std::string(c.field, c.field + wcslen(c.field));
  }
}

}  // namespace
}  // namespace dravink::wine
