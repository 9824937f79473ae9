/*
 * Starts, reaps and kills programs with POSIX calls and finds running ones through /proc.
 * startProgramIn enters each new process in children() and waitForExit takes it out once reaped;
 * killNow asks that set whether it has to reap the process or can just watch it disappear. The set
 * has no lock, so calls that use it must not overlap.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "support/program_control.h"
#include "support/test_platform.h"

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Started here and not yet reaped. The system does not give an id to another process while its
// ended child is still unreaped.
std::set<ProgramId>& children() {
  static std::set<ProgramId> ids;
  return ids;
}

std::string linkOf(const std::string& link) {
  char buffer[4096];
  // readlink adds no terminating null, so the string is built from the returned length. Failure
  // gives an empty string.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// The file a process was started from, or "" when it has ended (a zombie has
// none) or is not ours to see.
std::string programFileOf(ProgramId id) {
  const std::string proc = "/proc/" + std::to_string(id);
  std::string path = linkOf(proc + "/exe");
  if (path.empty()) return path;
  const std::string removed = " (deleted)";
  // Linux adds this ending to the link once the file is removed or replaced. Cutting it turns
  // "/t/app (deleted)" into "/t/app", which still matches its directory.
  if (path.size() > removed.size() &&
      path.compare(path.size() - removed.size(), removed.size(), removed) == 0) {
    path.resize(path.size() - removed.size());
  }
  // Under qemu-i386 (scripts/linux32-run.sh) the process runs the emulator,
  // which the system started with the program's path, as given to execve, as
  // its first argument: relative to the directory it was started in.
  if (testsUnderEmulator() && fs::path(path).filename().string().rfind("qemu-", 0) == 0) {
    // The arguments in cmdline are separated by null characters, hence the delimiter.
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    std::string interpreter, program;
    if (!std::getline(in, interpreter, '\0') || !std::getline(in, program, '\0') || program.empty()) {
      return std::string();
    }
    const std::string cwd = linkOf(proc + "/cwd");
    // With cwd /t/run, "./app" becomes /t/run/app. Without lexically_normal its parent would be
    // "/t/run/.", which does not equal the directory searched for.
    path = (fs::path(program).is_absolute() || cwd.empty() ? fs::path(program) : fs::path(cwd) / program)
               .lexically_normal()
               .string();
  }
  return path;
}

}  // namespace

ProgramId startProgramIn(const fs::path& dir, const std::vector<std::string>& words,
                         const std::string& outputName) {
  if (words.empty()) return 0;
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  // The pointers lead into copies, which must stay unchanged until posix_spawn has returned.
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string output = (dir / outputName).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added. The output is opened before
  // the change of directory because its path already contains dir: "run/log" opened from inside
  // run would mean run/run/log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error shares the open file of standard output, so both append to the same place.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  // There is no search of PATH. The program is looked up after the change of directory, so a
  // relative words[0] counts from dir.
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return 0;
  children().insert(pid);
  return pid;
}

bool waitForExit(ProgramId id, int timeoutMs, int& exitCode) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(static_cast<pid_t>(id), &status, WNOHANG);
    if (got == static_cast<pid_t>(id)) {
      children().erase(id);
      // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL, 9, gives
      // 137.
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (got < 0) return false;  // not our child
    // Checked after waitpid, so a timeout of 0 still polls once.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<RunningProgram> programsRunningFrom(const fs::path& dir) {
  std::vector<RunningProgram> found;
  // The exe links hold resolved paths, so symbolic links in dir must be resolved too for the
  // comparison to match.
  const fs::path wanted = fs::weakly_canonical(dir);
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only the entries of /proc named by digits alone are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const ProgramId id = std::stoll(name);
    const std::string file = programFileOf(id);
    if (file.empty() || fs::path(file).parent_path() != wanted) continue;
    found.push_back({id, fs::path(file).filename().string()});
  }
  return found;
}

void killNow(ProgramId id) {
  ::kill(static_cast<pid_t>(id), SIGKILL);
  // A killed child stays a zombie until its parent reaps it, so it is waited for here, for up to
  // 10 seconds.
  if (children().count(id) != 0) {
    int ignored = 0;
    waitForExit(id, 10000, ignored);
    return;
  }
  // Another's child: gone once the system has taken its memory (a zombie
  // left for its parent has no program file).
  for (int i = 0; i < 10000 && !programFileOf(id).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testing_support
