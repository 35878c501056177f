/*
 * Checks the _cp1251 literal, which turns source text into single-byte text at compile time, the
 * conversions back to UTF-8 and UTF-16, and the fixed messages shown to the operator. Expected
 * bytes are written as hex escapes, so a wrong conversion cannot cancel itself out by appearing on
 * both sides of a comparison.
 */
#include "platform/cp1251.h"

#include <gtest/gtest.h>

namespace dravink {
namespace {

TEST(Cp1251, ConvertsCyrillicAtCompileTime) {
  constexpr std::string_view text = "АЯаяЁё №"_cp1251;
  EXPECT_EQ(text, std::string_view("\xC0\xDF\xE0\xFF\xA8\xB8\x20\xB9"));
  // One byte per letter: the same three Cyrillic letters take six bytes in UTF-8.
  static_assert("ТРК"_cp1251.size() == 3);
  EXPECT_EQ(text.data()[text.size()], '\0');  // usable as a C string
}

TEST(Cp1251, ToUtf8AndUtf16RoundTheTextsBack) {
  EXPECT_EQ(cp1251::ToUtf8("Протокол ТРК, v2.50"_cp1251), "Протокол ТРК, v2.50");
  EXPECT_EQ(cp1251::ToUtf16("&ТРК"_cp1251), u"&ТРК");
  // A byte with no character becomes U+FFFD, three bytes in UTF-8, so it is neither dropped nor
  // ends the text.
  EXPECT_EQ(cp1251::ToUtf8(std::string_view("\x98", 1)), "\xEF\xBF\xBD");  // undefined byte
}

}  // namespace
}  // namespace dravink

#include "commands/messages.h"

namespace dravink {
namespace {

// The messages hosts show the operator, byte for byte.
TEST(Cp1251, FixedMessagesAreExactBytes) {
  const std::string_view kCannot =
      "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE\x20\xE2\xFB\xEF\xEE\xEB\xED\xE8\xF2\xFC\x20";
  const std::string_view kDose =
      "\xF3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xF3\x20\xE4\xEE\xE7\xFB\x20\xEE\xF2\xEF\xF3\xF1\xEA\xE0\x20"
      "\xE2\x20";
  const struct {
    std::string_view message;
    std::string expected;
  } cases[] = {
      {messages::kState,
       std::string(kCannot) +
           "\xE7\xE0\xEF\xF0\xEE\xF1\x20\xF1\xEE\xF1\xF2\xEE\xFF\xED\xE8\xFF\x20\xD2\xD0\xCA"},
      {messages::kStart, std::string(kCannot) + "\xF1\xF2\xE0\xF0\xF2\x20\xD2\xD0\xCA"},
      {messages::kStop, std::string(kCannot) + "\xEE\xF1\xF2\xE0\xED\xEE\xE2\x20\xD2\xD0\xCA"},
      {messages::kDoseVolume,
       std::string(kCannot) + std::string(kDose) + "\xEB\xE8\xF2\xF0\xE0\xF5"},
      {messages::kDoseMoney,
       std::string(kCannot) + std::string(kDose) + "\xF0\xF3\xE1\xEB\xFF\xF5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

}  // namespace
}  // namespace dravink
