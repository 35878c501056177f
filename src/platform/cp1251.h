// Windows-1251 texts kept readable in the source: UTF-8 literals are
// converted at compile time, so the bytes that reach the host and the line
// are exact and nothing is converted at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dravink::cp1251 {

// The code point of a Windows-1251 byte from 0x80 up; 0 where the code page
// leaves the byte undefined (0x98).
inline constexpr char16_t kHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0: А..
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // ..Я
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0: а..
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // ..я
};

// Byte for a code point; -1 when Windows-1251 has none.
constexpr int FromCodePoint(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i)
    if (kHigh[i] != 0 && kHigh[i] == cp) return 0x80 + i;
  return -1;
}

// A converted text: NUL-terminated bytes; N bounds the length from above.
template <std::size_t N>
struct Text {
  char bytes[N] = {};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {bytes, size}; }
  constexpr const char* c_str() const { return bytes; }
};

template <std::size_t N>
struct Utf8 {
  char s[N] = {};
  consteval Utf8(const char (&in)[N]) {
    for (std::size_t i = 0; i < N; ++i) s[i] = in[i];
  }
};

// Fails to compile on malformed UTF-8 or on a character outside the code page.
template <std::size_t N>
consteval Text<N> Convert(const Utf8<N>& in) {
  Text<N> out;
  std::size_t i = 0;
  while (i + 1 < N) {
    const auto b0 = static_cast<unsigned char>(in.s[i]);
    char32_t cp = 0;
    int extra = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F, extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F, extra = 2;
    } else {
      throw "not a UTF-8 lead byte of a Windows-1251 character";
    }
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(in.s[i + k]);
      if ((b & 0xC0) != 0x80) throw "malformed UTF-8";
      cp = (cp << 6) | (b & 0x3F);
    }
    const int byte = FromCodePoint(cp);
    if (byte < 0) throw "character outside Windows-1251";
    out.bytes[out.size++] = static_cast<char>(byte);
    i += 1 + extra;
  }
  return out;
}

template <Utf8 S>
inline constexpr auto kText = Convert(S);

// Run-time conversions for hosts and tools that print or read the texts.
std::string ToUtf8(std::string_view cp1251);
std::u16string ToUtf16(std::string_view cp1251);

}  // namespace dravink::cp1251

// "…"_cp1251 : a std::string_view over static Windows-1251 bytes (NUL-terminated).
template <dravink::cp1251::Utf8 S>
constexpr std::string_view operator""_cp1251() {
  return dravink::cp1251::kText<S>.view();
}
