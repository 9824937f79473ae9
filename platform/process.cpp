// Portable part of the process concern.
#include "platform/process.h"

#include <cstdio>

namespace platform {

// Empty arguments are quoted because they would otherwise vanish between two blanks: the words x,
// "a b" and an empty one give x "a b" "".
std::string joinArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (i > 0) line += ' ';
    bool quote = a.empty() || a.find_first_of(" \t") != std::string::npos || a.front() == '"';
    if (quote) {
      line += '"';
      line += a;
      line += '"';
    } else {
      line += a;
    }
  }
  return line;
}

// The flush matters when standard output is a pipe or file, where the C library holds text back
// until its buffer fills.
void writeStandardOutput(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace platform
