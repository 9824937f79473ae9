// Release mode of the executable with standard error on a terminal (a pty)
// and not (a pipe): on the terminal one progress line, rewritten in place and
// blanked before anything else is said; elsewhere nothing. The files written,
// the messages and the exit code are the same either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/builder_release_env.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string err;  // standard error as written
};

// Runs the words with standard error on a new pty or on a pipe, standard
// output into stdout.txt, no input and no display.
Outcome run(const std::vector<std::string>& words, bool onTerminal) {
  int reader = -1, writer = -1;
  if (onTerminal) {
    if (openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0) return {};
  } else {
    int fds[2];
    if (pipe(fds) != 0) return {};
    reader = fds[0];
    writer = fds[1];
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(writer, 2);
    close(reader);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(writer);
  Outcome outcome;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(reader, buffer, sizeof buffer);
    if (got > 0) {
      outcome.err.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of the pipe, or EIO once the pty's last writer has gone
    }
  }
  close(reader);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

// What a terminal shows after the text: a carriage return goes back to the
// start of the line, later characters overwrite earlier ones; blanks at the
// ends of lines are dropped.
std::string screen(const std::string& text) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string shown;
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
    shown += line + "\n";
  }
  while (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\n\n") == 0) shown.pop_back();
  return shown == "\n" ? "" : shown;
}

std::vector<std::string> releaseCommand(const std::string& oldVersion, const std::string& target) {
  return {UPDATER_EXECUTABLE,
          "-language",
          "en",
          "-edition",
          "e",
          "-endowment",
          "w",
          "-release",
          "-old_version",
          oldVersion,
          "-old_hashes",
          "",
          "-new_version",
          target + "version.txt",
          "-new_hashes",
          target + "hashes.txt",
          "-source",
          "src/",
          "-target",
          target,
          "-tag",
          "R0",
          "-url",
          "127.0.0.1/area"};
}

TEST(ShellReleaseTerminal, ProgressOnlyOnATerminalAndTheOutputsTheSame) {
  ScopedTempCwd cwd;
  std::vector<TreeFile> tree;
  for (int i = 0; i < 12; ++i) tree.push_back({"data/f" + std::to_string(i) + ".dll", randomBytes(40000, i)});
  writeTree("src/", tree);
  writeFileBytes("template.txt", versionTemplate());
  fs::create_directories("pty");
  fs::create_directories("pipe");

  const Outcome shown = run(releaseCommand("template.txt", "pty/"), true);
  const Outcome quiet = run(releaseCommand("template.txt", "pipe/"), false);
  EXPECT_EQ(shown.exitCode, 4);
  EXPECT_EQ(quiet.exitCode, 4);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(shown.err.rfind("\rdigested 0/12 files 0.0/0.5 MB, compressed 0/12 0.0/0.5 MB, 0:00 elapsed", 0),
            0u)
      << shown.err;
  ASSERT_GE(shown.err.size(), 2u);
  EXPECT_EQ(shown.err.back(), '\r');
  EXPECT_EQ(screen(shown.err), "") << shown.err;
  for (const std::string name : {"version.txt", "hashes.txt", "R0_patch.gar", "R0_install_1.gar"}) {
    EXPECT_TRUE(readFileBytes("pty/" + name) == readFileBytes("pipe/" + name)) << name;
  }
  EXPECT_EQ(readFileBytes("stdout.txt"), "");

  // A message comes after the line was blanked, on a line of its own.
  const Outcome failedShown = run(releaseCommand("missing.txt", "pty/"), true);
  const Outcome failedQuiet = run(releaseCommand("missing.txt", "pipe/"), false);
  EXPECT_EQ(failedShown.exitCode, 4);
  EXPECT_EQ(failedQuiet.exitCode, 4);
  EXPECT_NE(failedQuiet.err.find("File Error: Could not read old_version 'missing.txt'"), std::string::npos)
      << failedQuiet.err;
  EXPECT_EQ(screen(failedShown.err), screen(failedQuiet.err)) << failedShown.err;
}

}  // namespace
