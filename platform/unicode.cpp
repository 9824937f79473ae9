/*
 * Converts text between UTF-16, UTF-8 and single bytes without ever reporting an error: a unit
 * with no counterpart is replaced and the conversion goes on.
 */
#include "platform/unicode.h"

namespace platform {

std::u16string widenBytes(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  // Through unsigned char first: where char is signed, byte 0xE9 would otherwise widen to U+FFE9
  // instead of U+00E9.
  for (char c : bytes) wide += char16_t(static_cast<unsigned char>(c));
  return wide;
}

std::string narrowToBytes(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t c : text) narrow += c < 256 ? static_cast<char>(c) : '?';
  return narrow;
}

std::string utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low
      // half is consumed here, so the loop must skip it.
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace platform
