/*
 * Shows the box through MessageBoxW, which blocks until it is closed. The casts rely on wchar_t
 * being 16 bits wide on Windows, like char16_t.
 */
#include <windows.h>

#include "platform/message_box.h"

namespace platform {

void showMessageBox(void* owner, const std::u16string& text, const std::u16string& title,
                    MessageBoxIcon icon) {
  UINT flags = MB_OK | (icon == MessageBoxIcon::Error ? MB_ICONERROR : 0u);
  MessageBoxW(static_cast<HWND>(owner), reinterpret_cast<const wchar_t*>(text.c_str()),
              reinterpret_cast<const wchar_t*>(title.c_str()), flags);
}

}  // namespace platform
