/*
 * Turns SIGINT and SIGTERM into a flag that the program polls, and probes process ids with kill().
 * The handler and interruptRequested() share one atomic, which is never cleared here, so a second
 * signal changes nothing.
 */
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/interrupts.h"

namespace platform {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

void record(int) { interrupted.store(true); }

}  // namespace

void recordInterrupts() {
  struct sigaction action {};
  action.sa_handler = record;
  sigemptyset(&action.sa_mask);
  // Lets system calls such as read resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return interrupted.load(); }

std::int64_t currentProcessId() { return static_cast<std::int64_t>(getpid()); }

bool processIsRunning(std::int64_t id) {
  // kill() takes 0 and negative ids as process groups, so they must not reach it.
  if (id <= 0) return false;
  // Signal 0 delivers nothing and only checks the target; EPERM means that it exists but may not
  // be signalled.
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace platform
