// printf-style formatting of wide (UTF-16) text.
#pragma once
#include <cstdarg>
#include <string>

namespace Wm3 {

// Conversions: %s wide text (const char16_t*), %S narrow text (const char*),
// %c wide character (passed as int), %d %i %u %x %X (int, or long long with
// "ll"), %p, %%; flags '-' and '0' and a decimal width. Unknown conversions
// are copied as they stand.
std::u16string formatWide(const char16_t* format, va_list arguments);
std::u16string formatWideText(const char16_t* format, ...);

}  // namespace Wm3
