/*
 * Turns Windows-1251 bytes into UTF-8 or UTF-16 through one shared byte-to-code-point lookup, so
 * both conversions agree on every byte.
 */
#include "platform/cp1251.h"

namespace dravink::cp1251 {

namespace {
char32_t CodePoint(unsigned char b) {
  if (b < 0x80) return b;
  const char16_t cp = kHigh[b - 0x80];
  // The table's 0 marks an undefined byte, so 0x98 becomes U+FFFD instead of a NUL inside the
  // text.
  return cp != 0 ? cp : U'\uFFFD';
}
}  // namespace

std::string ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const char32_t cp = CodePoint(static_cast<unsigned char>(c));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Two-byte form: 0xC0 maps to U+0410 and comes out as D0 90.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char c : text) out += static_cast<char16_t>(CodePoint(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace dravink::cp1251
