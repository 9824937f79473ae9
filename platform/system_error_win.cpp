/*
 * Wraps the thread's last-error value and has Windows look up the message text.
 */
#include <windows.h>

#include "platform/system_error.h"

namespace platform {

std::uint32_t lastSystemError() { return GetLastError(); }

void setLastSystemError(std::uint32_t code) { SetLastError(code); }

std::u16string systemErrorText(std::uint32_t code, std::uint16_t languageId) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast; LocalFree must
  // release it. Placeholders such as %1 stay as they are, since no arguments are supplied.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, languageId, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return u"";
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), length);
  LocalFree(buffer);
  return text;
}

}  // namespace platform
