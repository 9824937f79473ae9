// Running a program to its end: its standard output and error captured, its
// exit code, a time limit. For the publisher's tools, which run the updater
// and read what it wrote; the watchdog's children are child_process.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct ProgramRequest {
  // The program (a path, not looked up on the search path) and its arguments.
  std::vector<std::string> words;
  // Its working directory; the captured output is kept there while it runs
  // (".publish-stdout" and ".publish-stderr", removed afterwards).
  std::string directory;
  // Environment variables removed from, then set in, the program's
  // environment (this process's own is inherited otherwise).
  std::vector<std::string> unset;
  std::vector<std::pair<std::string, std::string>> set;
  // Past this the program is killed.
  std::uint32_t timeoutSeconds = 600;
  // Where the system has pseudo-terminals: the program's standard error is
  // one, and what the program writes there goes to `terminal` as it comes
  // instead of into `ProgramResult::err`. Ignored when `terminal` is empty.
  std::function<void(std::string_view bytes)> terminal;
  // Called about every 20 ms while the program runs without a terminal.
  std::function<void()> waiting;
  // Asked about every 20 ms while the program runs: true ends it at once
  // (killed), and the result says `stopped`.
  std::function<bool()> stop;
};

struct ProgramResult {
  bool started = false;     // false: the program could not be started at all
  bool timedOut = false;    // killed at the time limit
  bool onTerminal = false;  // its standard error was a pseudo-terminal (went to `terminal`)
  bool stopped = false;     // killed because `stop` asked for it
  int exitCode = -1;        // -1 when it did not end by itself
  std::string out;
  std::string err;
};

// Runs the program and waits for its end. REQUIRES: the calling thread
// alone; the callbacks are called on it.
ProgramResult runProgram(const ProgramRequest& request);

}  // namespace platform
