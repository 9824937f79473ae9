// Standard error as a person's terminal: whether one watches it, and text
// written to it as it is, for a line rewritten in place; and a line asked of
// the person at the terminal without showing what he types.
#pragma once
#include <string>

namespace platform {

// True when standard error is a terminal (POSIX) or a console (Windows);
// false when it goes to a file, a pipe or nowhere.
bool standardErrorIsTerminal();

// Writes the bytes to standard error at once, without buffering.
void writeStandardError(const std::string& text);

// Shows `prompt` on the process's terminal (POSIX: /dev/tty; Windows: the
// console), reads one line from it with echo off and gives it without its
// line break (UTF-8). False when there is no terminal (a service, a
// pipeline without one) or it cannot be read. Echo is back on when it
// returns. REQUIRES: one thread at a time.
bool askHiddenLine(const std::string& prompt, std::string& line);

}  // namespace platform
