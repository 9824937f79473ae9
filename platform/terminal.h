// Standard error as a person's terminal: whether one watches it, and text
// written to it as it is, for a line rewritten in place.
#pragma once
#include <string>

namespace platform {

// True when standard error is a terminal (POSIX) or a console (Windows);
// false when it goes to a file, a pipe or nowhere.
bool standardErrorIsTerminal();

// Writes the bytes to standard error at once, without buffering.
void writeStandardError(const std::string& text);

}  // namespace platform
