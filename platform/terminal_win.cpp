/*
 * Does the terminal work through Win32 handles. The hidden line uses CONIN$ and CONOUT$, which
 * reach the console even when the standard handles are redirected. Typed text is gathered as
 * UTF-16 and converted once at the end, because a character may arrive as two units that cannot be
 * converted singly.
 */
#include <windows.h>

#include "platform/terminal.h"
#include "platform/unicode.h"

namespace platform {

bool standardErrorIsTerminal() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which is what tells those from a console.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void writeStandardError(const std::string& text) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    // A write may be partial, so the loop goes on from done; on failure the rest is dropped.
    if (WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr) == 0 ||
        wrote == 0) {
      return;
    }
    done += wrote;
  }
}

bool askHiddenLine(const std::string& prompt, std::string& line) {
  line.clear();
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD before = 0;
  const bool known = GetConsoleMode(input, &before) != 0;
  // Line input lets the console handle backspace itself and hand over text only after Enter.
  if (known) SetConsoleMode(input, (before | ENABLE_LINE_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
  DWORD wrote = 0;
  // Without an output handle only the prompt is lost; the line is still read.
  if (output != INVALID_HANDLE_VALUE) {
    WriteFile(output, prompt.data(), static_cast<DWORD>(prompt.size()), &wrote, nullptr);
  }
  std::u16string typed;
  bool ended = false;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    if (ReadConsoleW(input, &c, 1, &got, nullptr) == 0 || got == 0) break;
    if (c == L'\r' || c == L'\n') {
      ended = true;
      break;
    }
    typed += static_cast<char16_t>(c);
  }
  // Every way out of the loop passes here, so the earlier mode comes back after a failed read too.
  if (known) SetConsoleMode(input, before);
  if (output != INVALID_HANDLE_VALUE) {
    WriteFile(output, "\r\n", 2, &wrote, nullptr);
    CloseHandle(output);
  }
  CloseHandle(input);
  // The conversion is done even when the result is false, so line may then hold a partial answer.
  line = utf16ToUtf8(typed);
  return ended;
}

}  // namespace platform
