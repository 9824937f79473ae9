// Conversions the platform sources share.
#pragma once
#include <string>

namespace platform {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(const std::u16string& text);

}  // namespace platform
