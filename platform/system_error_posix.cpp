#include <cerrno>
#include <cstring>

#include "platform/system_error.h"
#include "platform/unicode.h"

namespace platform {

std::uint32_t lastSystemError() { return static_cast<std::uint32_t>(errno); }

void setLastSystemError(std::uint32_t code) { errno = static_cast<int>(code); }

std::u16string systemErrorText(std::uint32_t code, std::uint16_t) {
  // POSIX has no message table per language: strerror's text (ASCII in the
  // C locale) stands in, ending in a line break like the Windows texts do.
  if (code == 0) return u"";
  const char* text = std::strerror(static_cast<int>(code));
  std::u16string wide = text != nullptr ? widenBytes(text) : std::u16string();
  wide += u"\r\n";
  return wide;
}

}  // namespace platform
