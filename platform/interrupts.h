// Interruptions of a command-line tool (Ctrl-C, a termination request) and
// the processes named by a lock file. The handler only records: the tool asks
// interruptRequested() between its steps and while it waits for a child, and
// tidies up itself. POSIX: SIGINT and SIGTERM; Windows: the console's control
// events (Ctrl-C, Ctrl-Break, the console closed).
#pragma once
#include <cstdint>

namespace platform {

// From now on an interruption is recorded instead of ending the process.
// REQUIRES: the main thread, once.
void recordInterrupts();

// Whether an interruption has been recorded. REQUIRES: any thread.
bool interruptRequested();

// The id of this process, as a lock file names it.
std::int64_t currentProcessId();

// Whether a process of this id runs on this machine now (a process of
// another user counts).
bool processIsRunning(std::int64_t id);

}  // namespace platform
