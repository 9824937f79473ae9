/*
 * Keeps one process-wide log file behind a mutex, with a null file pointer standing for a closed
 * log. The public functions test that pointer under the lock, so opening, logging and closing may
 * come in any order or be repeated.
 */
#include "net/net_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/files.h"

namespace net {

namespace {

// Never destroyed: a worker that outlives shutdown may still log (to nothing).
std::mutex& logLock = *new std::mutex;
std::FILE* logFile = nullptr;

// A steady clock, so changes to the system time cannot make the logged times jump.
const auto processStart = std::chrono::steady_clock::now();

// Milliseconds since the process started.
long long processClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               processStart)
      .count();
}

// Needs logLock held and logFile non-null. Lock holders call this because logNet would lock the
// non-recursive mutex again.
void writeLine(std::uintptr_t identity, const std::string& text) {
  std::fprintf(logFile, "(%llx) %s (clock:%lld)\n", static_cast<unsigned long long>(identity), text.c_str(),
               processClockMs());
  std::fflush(logFile);
}

}  // namespace

void openNetLog() {
  std::lock_guard<std::mutex> hold(logLock);
  if (logFile != nullptr) return;
  logFile = platform::openFile("logNet.txt", "w");
  if (logFile != nullptr)
    writeLine(0, "============================== LOGFILE OPENED ==============================");
}

void closeNetLog() {
  std::lock_guard<std::mutex> hold(logLock);
  if (logFile == nullptr) return;
  writeLine(0, "============================== LOGFILE CLOSED ==============================");
  std::fclose(logFile);
  // Null silences later logNet calls and lets openNetLog open, and so empty, the file again.
  logFile = nullptr;
}

bool isNetLogOpen() {
  std::lock_guard<std::mutex> hold(logLock);
  // The answer may be outdated once the lock is released, so logNet tests for itself.
  return logFile != nullptr;
}

void logNet(std::uintptr_t identity, const std::string& text) {
  std::lock_guard<std::mutex> hold(logLock);
  if (logFile != nullptr) writeLine(identity, text);
}

}  // namespace net
