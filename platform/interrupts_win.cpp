/*
 * Registers a console control handler that sets an atomic flag, and looks at other processes
 * through handles opened by id. The system runs the handler on a thread of its own, so the flag
 * has to be atomic.
 */
#include <windows.h>

#include <atomic>

#include "platform/interrupts.h"

namespace platform {

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI record(DWORD event) {
  // FALSE passes other events on to the next handler.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  interrupted.store(true);
  return TRUE;
}

}  // namespace

void recordInterrupts() { SetConsoleCtrlHandler(record, TRUE); }

bool interruptRequested() { return interrupted.load(); }

std::int64_t currentProcessId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

bool processIsRunning(std::int64_t id) {
  if (id <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  // Access denied proves that the process exists; any other error counts as not running.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // An ended process can still be opened while somebody holds a handle to it, so opening it is not
  // proof enough.
  const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace platform
