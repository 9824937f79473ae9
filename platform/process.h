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
// The same as wide text: on Windows as the system gives it; elsewhere each
// byte of the joined arguments as one character.
std::u16string processCommandLineWide();

// Joins arguments with blanks so that the option tokenizer sees the same words:
// an argument that is empty, contains a blank or tab, or begins with a double
// quote is wrapped in double quotes. (The tokenizer has no escapes, so an
// argument that itself contains a quote followed by a blank cannot survive.)
std::string joinArguments(const std::vector<std::string>& arguments);

void writeStandardOutput(const std::string& text);

// Writes a hint for a person at a terminal to standard error, when standard
// error is a terminal (POSIX); nothing where the program has no console of its
// own (Windows, where the updater is a window program).
void hintOnTerminal(const std::string& line);

// Starts a program as a process of its own: nothing inherited, never waited
// for. Windows runs the whole command line (the system finds the program);
// POSIX runs the words, the first being the program (a path, or looked up on
// the search path), in a session of its own. False when it could not start.
bool startIndependentProcess(const std::u16string& commandLine, const std::vector<std::string>& words);

// Gives a copied program file the right to be run (POSIX); nothing on Windows.
void makeExecutable(const char* path);

// Debugger output (OutputDebugStringW on Windows). Elsewhere the text goes to
// standard error when UPDATER_DEBUG_OUTPUT is set in the environment.
void debugOutput(const std::u16string& text);

}  // namespace platform
