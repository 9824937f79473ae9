// The transport's trace file "logNet.txt": one line per operation, state change
// and socket call, shared by the caller's thread and every worker: every
// function here may be called from any thread (one lock orders the lines).
#pragma once
#include <cstdint>
#include <string>

namespace net {

// Creates "logNet.txt" in the current directory (emptying it) and writes the
// opening line, unless a log is already open. Without a file the log is silent.
// REQUIRES: any thread.
void openNetLog();
// Writes the closing line and closes the file, if one is open.
// REQUIRES: any thread.
void closeNetLog();
// REQUIRES: any thread.
bool isNetLogOpen();

// One line "(identity) text (clock:ms)", flushed at once. Identity 0 is the
// transport itself. REQUIRES: any thread.
void logNet(std::uintptr_t identity, const std::string& text);

}  // namespace net
