/*
 * Turns UTF-8 into UTF-16 one sequence at a time: the lead byte fixes how many bytes follow, and
 * each of those adds six bits. Null text gives empty output and true, since nothing had to be
 * replaced.
 */
#include "wm3/utf8.h"

namespace Wm3 {

bool toWideUtf8(const char* text, std::u16string& wide) {
  wide.clear();
  bool exact = true;
  if (text == nullptr) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    unsigned char lead = *p++;
    if (lead < 0x80) {
      wide += char16_t(lead);
      continue;
    }
    int following;
    char32_t code;
    if ((lead & 0xE0) == 0xC0) {
      following = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      following = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      following = 3;
      code = lead & 0x07;
    } else {
      wide += u'?';
      exact = false;
      continue;
    }
    bool broken = false;
    bool cut = false;
    for (int i = 0; i < following; ++i) {
      unsigned char next = *p;
      if (next == 0) {
        cut = true;
        break;
      }
      ++p;  // a breaking byte is consumed with the sequence
      if ((next & 0xC0) != 0x80) {
        broken = true;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if (cut) break;
    // The bytes E2 82 AC give 0x02, then 0x82, then 0x20AC, which fits one unit. A larger code
    // would need a surrogate pair, so it is replaced too.
    if (broken || code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      wide += u'?';
      exact = false;
    } else {
      wide += char16_t(code);
    }
  }
  return exact;
}

}  // namespace Wm3
