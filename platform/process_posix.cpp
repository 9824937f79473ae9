/*
 * Keeps the argument vector handed to setProcessArguments and joins it anew for each request, so
 * the command line is empty until that call. New programs are started with posix_spawnp in a
 * session of their own.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "platform/unicode.h"

extern char** environ;

namespace platform {

void hintOnTerminal(const std::string& line) {
  if (isatty(STDERR_FILENO) == 0) return;
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

namespace {
// A local static is built on first use, so it exists whatever the order in which other statics are
// initialised.
std::vector<std::string>& processArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}
}  // namespace

void setProcessArguments(int argc, char** argv) { processArguments().assign(argv, argv + argc); }

std::string processCommandLine() { return joinArguments(processArguments()); }

std::u16string processCommandLineWide() { return widenBytes(processCommandLine()); }

bool startIndependentProcess(const std::u16string&, const std::vector<std::string>& words) {
  if (words.empty()) return false;
  std::vector<char*> argv;
  // argv needs writable strings; the pointers are taken only after the first word has its final
  // text, since changing it could move it.
  std::vector<std::string> copies = words;
  // Like Windows, a bare program name in the working directory is found there.
  if (copies[0].find('/') == std::string::npos && ::access(copies[0].c_str(), X_OK) == 0) {
    // The slash also stops the search path lookup: "updater" becomes "./updater".
    copies[0] = "./" + copies[0];
  }
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session has no controlling terminal, so a Ctrl-C typed at this one does not reach the
  // child.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int result = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return result == 0;
}

void makeExecutable(const char* path) {
  struct stat st {};
  // Adds the execute bits and keeps the others: 0644 becomes 0755.
  if (::stat(path, &st) == 0) ::chmod(path, st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH);
}

void debugOutput(const std::u16string& text) {
  // Read once, at the first call; later changes to the environment have no effect.
  static const bool enabled = std::getenv("UPDATER_DEBUG_OUTPUT") != nullptr;
  if (!enabled) return;
  std::string utf8 = utf16ToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

}  // namespace platform
