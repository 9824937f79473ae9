/*
 * Runs a program with fork and execv. Its output goes to files that are read back after its end,
 * except that standard error may go to a pseudo-terminal, drained while the program runs. One loop
 * on the calling thread checks the terminal, the child's end, the deadline and the stop callback
 * in that order.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/files.h"
#include "platform/program_run.h"

namespace platform {

namespace {

// Takes what the program has written on its terminal so far; waits up to
// `waitMs` for the first bytes.
void readTerminal(int master, int waitMs, const std::function<void(std::string_view)>& terminal) {
  pollfd ready{master, POLLIN, 0};
  char buffer[4096];
  while (poll(&ready, 1, waitMs) == 1) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) return;  // EIO: the program and its children have closed it
    terminal(std::string_view(buffer, static_cast<std::size_t>(got)));
    // Only the first poll waits; the later ones take what is already there.
    waitMs = 0;
  }
}

}  // namespace

ProgramResult runProgram(const ProgramRequest& request) {
  ProgramResult result;
  if (request.words.empty()) return result;
  const std::string base = request.directory.empty() || request.directory.back() == '/'
                               ? request.directory
                               : request.directory + "/";
  const std::string outFile = base + ".publish-stdout";
  const std::string errFile = base + ".publish-stderr";
  int master = -1, slave = -1;
  if (request.terminal) {
    // Raw mode passes the bytes on unchanged; otherwise the terminal could turn "\n" into "\r\n".
    termios raw{};
    cfmakeraw(&raw);
    // Without a pseudo-terminal the run goes on, and standard error is captured in its file.
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) master = slave = -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    return result;
  }
  if (pid == 0) {
    // _exit leaves the stdio buffers copied by fork unflushed, so nothing is written twice. The
    // parent sees such a failure as a started program with exit code 127.
    if (chdir(request.directory.c_str()) != 0) _exit(127);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = slave >= 0 ? slave : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (master >= 0) close(master);
    // Removal comes first, so a name in both lists ends up set.
    for (const std::string& name : request.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : request.set) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& word : request.words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  result.started = true;
  result.onTerminal = master >= 0;
  // While this process held the slave open, reading the master would not report that the program
  // has closed it.
  if (slave >= 0) close(slave);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeoutSeconds);
  for (;;) {
    // With a terminal, this wait of up to 20 ms takes the place of the sleep below.
    if (master >= 0) readTerminal(master, 20, request.terminal);
    // Asked before the deadline, so a program that has already ended is not reported as timed out.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise remain as a zombie.
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    if (request.stop && request.stop()) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.stopped = true;
      break;
    }
    if (master < 0) {
      if (request.waiting) request.waiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // A program ended by a signal of its own has no exit code and keeps -1.
  if (!result.timedOut && !result.stopped && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (master >= 0) {
    // Takes what was written between the last poll and the program's end.
    readTerminal(master, 0, request.terminal);
    close(master);
  }
  readWholeFile(outFile, result.out);
  readWholeFile(errFile, result.err);
  std::remove(outFile.c_str());
  std::remove(errFile.c_str());
  return result;
}

}  // namespace platform
