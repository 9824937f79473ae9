#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "platform/unicode.h"

namespace platform {

namespace {
std::vector<std::string>& processArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}
}  // namespace

void setProcessArguments(int argc, char** argv) { processArguments().assign(argv, argv + argc); }

std::string processCommandLine() { return joinArguments(processArguments()); }

void debugOutput(const std::u16string& text) {
  static const bool enabled = std::getenv("UPDATER_DEBUG_OUTPUT") != nullptr;
  if (!enabled) return;
  std::string utf8 = utf16ToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

}  // namespace platform
