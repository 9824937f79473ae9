// UTF-8 to wide (UTF-16) text.
#pragma once
#include <string>

namespace Wm3 {

// Decodes 0-terminated UTF-8. A byte that breaks a sequence is consumed and the
// sequence gives one '?'; so does a stray byte of 0x80 or above, and a complete
// sequence above U+FFFF or inside the surrogates. A sequence cut short by the
// end of the text gives nothing. Returns true when nothing was replaced.
bool toWideUtf8(const char* text, std::u16string& wide);

}  // namespace Wm3
