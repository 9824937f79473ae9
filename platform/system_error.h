// The calling thread's last system error and the system's text for it.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

std::uint32_t lastSystemError();
void setLastSystemError(std::uint32_t code);

// The system's message text for an error code in the given language (0: the
// system default). Empty when the system has none. Windows texts usually end
// in a line break; the POSIX stand-in (strerror) is followed by "\r\n" too.
std::u16string systemErrorText(std::uint32_t code, std::uint16_t languageId);

}  // namespace platform
