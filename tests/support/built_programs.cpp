/*
 * Copies built programs into place, sets environment variables and runs shell commands, with the
 * platform's differences held in two helpers chosen at compile time.
 */
#include "support/built_programs.h"

#include <cstdlib>
#include <filesystem>

#include "support/file_text.h"

namespace testing_support {

namespace {

#if defined(_WIN32)
// An empty value removes the variable here, whereas setenv keeps it with an empty value.
void putVariable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
// std::system gives the exit code as it is.
int exitCodeOf(int status) { return status; }
#else
void putVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
// std::system gives a wait status.
int exitCodeOf(int status) { return (status >> 8) & 0xFF; }
#endif

}  // namespace

std::string startablePath(const std::string& buildPath) {
  if (kTestsOnWindows && !buildPath.empty() && buildPath[0] == '/') return "Z:" + buildPath;
  return buildPath;
}

std::string copyBuiltProgram(const std::string& buildPath, const std::string& target) {
  const std::string bytes = readFileBytes(startablePath(buildPath));
  writeFileBytes(target, bytes);
  // A newly written file has no execute permission on POSIX; the add option keeps the bits already
  // set.
  std::filesystem::permissions(target, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  return bytes;
}

void setVariable(const char* name, const std::string& value) { putVariable(name, value); }

void setServerPortVariable(const std::string& port) { putVariable("UPDATER_SERVER_PORT", port); }

// On POSIX a wait status of 0x0300 becomes exit code 3.
int runShellCommand(const std::string& command) { return exitCodeOf(std::system(command.c_str())); }

}  // namespace testing_support
