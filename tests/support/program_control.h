// Programs started, watched and killed by a test as a user or the system
// would: started in a directory of their own, found again by the file they
// were started from, and ended at once (SIGKILL, TerminateProcess) without
// a chance to tidy up. One source per system: program_control_posix.cpp and
// program_control_win.cpp.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

using ProgramId = std::int64_t;  // the system's process id

// Starts words[0] (a path as the system takes it) with the words as its
// arguments, in directory dir, with standard output and error appended to
// dir/outputName. 0 when it did not start.
// The program is this test's child until waitForExit reaps it.
ProgramId startProgramIn(const std::filesystem::path& dir, const std::vector<std::string>& words,
                         const std::string& outputName);

// Waits at most timeoutMs for a child started by startProgramIn; true with
// its exit code when it ended.
bool waitForExit(ProgramId id, int timeoutMs, int& exitCode);

struct RunningProgram {
  ProgramId id = 0;
  std::string fileName;  // the name of the file it was started from
};

// The running programs started from a file in dir (also when that file has
// since been replaced or removed). Programs that have ended are not listed.
std::vector<RunningProgram> programsRunningFrom(const std::filesystem::path& dir);

// Ends the program at once, as a crash or a power cut would, and returns once
// it is gone.
void killNow(ProgramId id);

}  // namespace testing_support
