/*
 * Writes title, colon and text as UTF-8 to standard error without waiting for anyone; owner and
 * icon have no effect.
 */
#include <cstdio>

#include "platform/message_box.h"
#include "platform/unicode.h"

namespace platform {

void showMessageBox(void*, const std::u16string& text, const std::u16string& title, MessageBoxIcon) {
  std::string out = utf16ToUtf8(title) + ": " + utf16ToUtf8(text) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
