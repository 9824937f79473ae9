// Message boxes. Owner is a native window handle or none.
#pragma once
#include <string>

namespace platform {

enum class MessageBoxIcon { None, Error };

// Modal box with one OK button; returns when the user has closed it. Without
// a window system (POSIX for now) the title and text go to standard error.
void showMessageBox(void* owner, const std::u16string& text, const std::u16string& title,
                    MessageBoxIcon icon);

}  // namespace platform
