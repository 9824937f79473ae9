/*
 * Formats printf-style text into UTF-16 with its own parser. Each specification is read as flags,
 * width, length and type, turned into a field, and then padded to the width.
 */
#include "wm3/wide_format.h"

#include <cstdint>

#include "platform/unicode.h"

namespace Wm3 {

namespace {
std::u16string digits(unsigned long long value, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string out;
  // The loop runs at least once so that 0 gives "0" and not empty text.
  do {
    out.insert(out.begin(), char16_t(set[value % base]));
    value /= base;
  } while (value != 0);
  return out;
}
}  // namespace

std::u16string formatWide(const char16_t* format, va_list arguments) {
  std::u16string out;
  if (format == nullptr) return out;
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    const char16_t* start = p++;
    bool left = false;
    bool zero = false;
    for (; *p == u'-' || *p == u'0'; ++p) (*p == u'-' ? left : zero) = true;
    std::size_t width = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) width = width * 10 + static_cast<std::size_t>(*p - u'0');
    int longs = 0;
    for (; *p == u'l'; ++p) ++longs;
    std::u16string field;
    bool numeric = true;
    switch (*p) {
      case u's': {
        const char16_t* s = va_arg(arguments, const char16_t*);
        field = s != nullptr ? s : u"(null)";
        numeric = false;
        break;
      }
      case u'S': {
        const char* s = va_arg(arguments, const char*);
        field = platform::widenBytes(s != nullptr ? s : "(null)");
        numeric = false;
        break;
      }
      case u'c':
        field = char16_t(va_arg(arguments, int));
        numeric = false;
        break;
      case u'd':
      case u'i': {
        // The number of l's must match the type the caller passed, because va_arg reads exactly
        // the type it is told.
        long long v = longs >= 2   ? va_arg(arguments, long long)
                      : longs == 1 ? va_arg(arguments, long)
                                   : va_arg(arguments, int);
        // Negating as unsigned also works for the smallest value, whose positive counterpart does
        // not fit a long long.
        unsigned long long magnitude =
            v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        field = digits(magnitude, 10, false);
        if (v < 0) field.insert(field.begin(), u'-');
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        unsigned long long v = longs >= 2   ? va_arg(arguments, unsigned long long)
                               : longs == 1 ? va_arg(arguments, unsigned long)
                                            : va_arg(arguments, unsigned);
        field = digits(v, *p == u'u' ? 10u : 16u, *p == u'X');
        break;
      }
      case u'p':
        field = digits(reinterpret_cast<std::uintptr_t>(va_arg(arguments, void*)), 16, true);
        break;
      case u'%':
        out += u'%';
        continue;
      default:
        // If the format ends inside a specification, p steps back so that the loop's own step
        // lands on the terminating 0 and not behind it. An unknown type is copied as written and
        // takes no argument.
        if (*p == 0) --p;
        out.append(start, p + 1);
        continue;
    }
    // The width is a minimum, so longer fields are not cut.
    if (field.size() < width) {
      std::size_t pad = width - field.size();
      if (left) {
        field.append(pad, u' ');
      } else if (zero && numeric) {
        // Zeros go behind the sign: -5 with "%04d" gives "-005". A numeric field has at least one
        // digit, so field[0] exists. Text is padded with blanks even if 0 was given, and "-"
        // overrides it.
        field.insert(field[0] == u'-' ? 1 : 0, pad, u'0');
      } else {
        field.insert(0, pad, u' ');
      }
    }
    out += field;
  }
  return out;
}

std::u16string formatWideText(const char16_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::u16string out = formatWide(format, arguments);
  va_end(arguments);
  return out;
}

}  // namespace Wm3
