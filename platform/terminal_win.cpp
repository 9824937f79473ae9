#include <windows.h>

#include "platform/terminal.h"

namespace platform {

bool standardErrorIsTerminal() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void writeStandardError(const std::string& text) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    if (WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr) == 0 ||
        wrote == 0) {
      return;
    }
    done += wrote;
  }
}

}  // namespace platform
