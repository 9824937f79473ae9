// Child processes whose standard input, output and error run through pipes
// owned by this process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The system's handles of one child, as opaque numbers. kNoHandle marks a
// handle that is not open.
constexpr std::intptr_t kNoHandle = -1;

struct ChildHandles {
  std::intptr_t toChild = kNoHandle;    // our end of the child's standard input
  std::intptr_t fromChild = kNoHandle;  // our end of its standard output and error
  std::intptr_t process = kNoHandle;    // process handle (Windows) or process id
};

enum class ChildStart {
  started,
  pipeFailed,       // the pipes could not be made
  processFailed,    // the system refused to start the program
  noProcess,        // the system started it but gave no process handle
  duplicateFailed,  // our pipe ends could not be made private to this process
};

// Starts a child. Windows takes the whole command line as it stands (the
// system finds the program); elsewhere the words are the argument vector, the
// first one being the program, looked up on the search path. No shell is
// involved. Only the child's three standard handles are inherited. Our two
// pipe ends never block: reads and writes take only what is there or fits.
ChildStart startChild(const std::u16string& commandLine, const std::vector<std::string>& words,
                      ChildHandles& child);

// True when the child has ended; its exit code is then in exitCode and the
// system has let go of it (no zombie is left). False while it runs, and also
// when the system cannot tell. On POSIX a child ended by a signal reports
// 128 + the signal number.
bool childEnded(const ChildHandles& child, int& exitCode);

// Number of bytes waiting in the pipe from the child, without blocking.
bool pipeBytesAvailable(std::intptr_t fromChild, std::size_t& count);

// Reads up to size bytes that are already waiting; got receives the number read.
bool readPipe(std::intptr_t fromChild, char* buffer, std::size_t size, std::size_t& got);

// Writes as many of the bytes as the child's input pipe takes at once and
// never waits: written receives that number, 0 while the pipe is full. False
// when the write fails, among others when the child has closed its input
// (which never ends this process).
bool writePipeNow(std::intptr_t toChild, const char* data, std::size_t size, std::size_t& written);

// Closes every handle still open and marks it not open.
void releaseChild(ChildHandles& child);

}  // namespace platform
