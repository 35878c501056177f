#include "platform/cp1251.h"

#include <gtest/gtest.h>

namespace dravink {
namespace {

TEST(Cp1251, ConvertsCyrillicAtCompileTime) {
  constexpr std::string_view text = "АЯаяЁё №"_cp1251;
  EXPECT_EQ(text, std::string_view("\xC0\xDF\xE0\xFF\xA8\xB8\x20\xB9"));
  static_assert("ТРК"_cp1251.size() == 3);
  EXPECT_EQ(text.data()[text.size()], '\0');  // usable as a C string
}

TEST(Cp1251, ToUtf8AndUtf16RoundTheTextsBack) {
  EXPECT_EQ(cp1251::ToUtf8("Протокол ТРК, v2.50"_cp1251), "Протокол ТРК, v2.50");
  EXPECT_EQ(cp1251::ToUtf16("&ТРК"_cp1251), u"&ТРК");
  EXPECT_EQ(cp1251::ToUtf8(std::string_view("\x98", 1)), "\xEF\xBF\xBD");  // undefined byte
}

}  // namespace
}  // namespace dravink
