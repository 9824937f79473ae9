// Conversions the platform sources share.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(const std::u16string& text);

// Each byte as the character of the same code (Latin-1 read as UTF-16): the
// one widening of byte texts (URLs, paths, transport errors) into status and
// log texts.
std::u16string widenBytes(std::string_view bytes);

// The way back for logs of bytes (updater.log): each character below U+0100
// as its byte, every other one as '?'.
std::string narrowToBytes(std::u16string_view text);

}  // namespace platform
