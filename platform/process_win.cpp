#include <windows.h>

#include "platform/process.h"

namespace platform {

void setProcessArguments(int, char**) {}

std::string processCommandLine() {
  const char* line = GetCommandLineA();
  return line != nullptr ? std::string(line) : std::string();
}

void debugOutput(const std::u16string& text) {
  OutputDebugStringW(reinterpret_cast<const wchar_t*>(text.c_str()));
}

}  // namespace platform
