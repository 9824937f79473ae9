#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/child_process.h"

extern char** environ;

namespace platform {

namespace {

void closeIfOpen(std::intptr_t& handle) {
  if (handle != kNoHandle) ::close(static_cast<int>(handle));
  handle = kNoHandle;
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end this
// process. The signal is held back on this thread for the write and a pending
// one is taken away afterwards, so the write just fails with EPIPE.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
  }
  ~SigpipeGuard() {
    if (sawEpipe_) {
      const struct timespec zero {};
      while (sigtimedwait(&pipeSet_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  void noteEpipe() { sawEpipe_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t previous_;
  bool sawEpipe_ = false;
};

}  // namespace

ChildStart startChild(const std::u16string&, const std::vector<std::string>& words, ChildHandles& child) {
  child = ChildHandles();
  if (words.empty()) return ChildStart::processFailed;
  // input[0] is read by the child, input[1] written by us; output the reverse.
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return ChildStart::pipeFailed;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return ChildStart::pipeFailed;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so the child keeps only these three.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);

  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (failed != 0) {
    ::close(input[1]);
    ::close(output[0]);
    errno = failed;
    return ChildStart::processFailed;
  }
  if (pid <= 0) {
    ::close(input[1]);
    ::close(output[0]);
    return ChildStart::noProcess;
  }
  // Neither of our ends blocks: we read only what is already there and write
  // only what fits.
  ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(input[1], F_SETFL, ::fcntl(input[1], F_GETFL) | O_NONBLOCK);
  child.toChild = input[1];
  child.fromChild = output[0];
  child.process = pid;
  return ChildStart::started;
}

bool childEnded(const ChildHandles& child, int& exitCode) {
  if (child.process == kNoHandle) return false;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(child.process), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (r < 0) {
    // ECHILD: the system no longer knows the child (someone else has collected
    // it); it has ended and its exit code is lost. Anything else: cannot tell.
    if (errno != ECHILD) return false;
    exitCode = 0;
    return true;
  }
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exitCode = 128 + WTERMSIG(status);
  } else {
    return false;  // stopped or continued: still there
  }
  return true;
}

bool pipeBytesAvailable(std::intptr_t fromChild, std::size_t& count) {
  int available = 0;
  if (::ioctl(static_cast<int>(fromChild), FIONREAD, &available) != 0 || available < 0) return false;
  count = static_cast<std::size_t>(available);
  return true;
}

bool readPipe(std::intptr_t fromChild, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::read(static_cast<int>(fromChild), buffer + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return n == 0 && got > 0;
    }
  }
  return true;
}

bool writePipeNow(std::intptr_t toChild, const char* data, std::size_t size, std::size_t& written) {
  SigpipeGuard guard;
  written = 0;
  while (written < size) {
    ssize_t n = ::write(static_cast<int>(toChild), data + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      if (n < 0 && errno == EPIPE) guard.noteEpipe();
      return false;
    }
  }
  return true;
}

void releaseChild(ChildHandles& child) {
  closeIfOpen(child.toChild);
  closeIfOpen(child.fromChild);
  child.process = kNoHandle;
}

}  // namespace platform
