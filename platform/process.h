// The running process: its command line, standard output and the debugger.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Hands the argument vector of main() to the platform layer. Needed where the
// system gives the program an argument vector instead of one text (POSIX).
void setProcessArguments(int argc, char** argv);

// The whole command line as one narrow text, program path included: on Windows
// as the system gives it; elsewhere the argument vector joined by joinArguments.
std::string processCommandLine();

// Joins arguments with blanks so that the option tokenizer sees the same words:
// an argument that is empty, contains a blank or tab, or begins with a double
// quote is wrapped in double quotes. (The tokenizer has no escapes, so an
// argument that itself contains a quote followed by a blank cannot survive.)
std::string joinArguments(const std::vector<std::string>& arguments);

void writeStandardOutput(const std::string& text);

// Debugger output (OutputDebugStringW on Windows). Elsewhere the text goes to
// standard error when UPDATER_DEBUG_OUTPUT is set in the environment.
void debugOutput(const std::u16string& text);

}  // namespace platform
