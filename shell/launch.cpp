#include "shell/launch.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/applog.h"
#include "app/options.h"
#include "app/ui_texts.h"
#include "engine/game_files.h"
#include "engine/updater.h"
#include "formats/game_path.h"
#include "net/connection_registry.h"
#include "net/transfer.h"
#include "platform/contained_files.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"
#include "platform/unicode.h"
#include "wm3/command_line.h"
#include "wm3/logger.h"
#include "wm3/watchdog.h"

namespace shell {

namespace {

// Waits until the file is free to be written, which a running program's file
// is not (Windows: sharing; Linux: ETXTBSY). The wait leaves the file as it
// is: until it is replaced in one step, the old updater stays whole.
bool waitUntilFree(const std::string& path) {
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    if (platform::fileFreeForWriting(path.c_str())) return true;
    platform::sleepMs(kReplaceRetryMs);
  }
  return false;
}

// The words of a command line as the option tokenizer sees them.
std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::string copy = line;
  char* position = nullptr;
  for (char* t = Wm3::nextToken(copy.data(), " \t", &position); t != nullptr;
       t = Wm3::nextToken(nullptr, " \t", &position)) {
    words.emplace_back(t);
  }
  return words;
}

// Whether name is a saved copy's name for the running updater: a cache token,
// "_" and the running updater's own file name (in any case, as Windows
// compares names).
bool isOwnSavedName(const std::string& name, const std::string& program) {
  if (!engine::isSavedUpdaterName(name)) return false;
  const std::size_t cut = program.find_last_of("\\/");
  const std::string own = cut == std::string::npos ? program : program.substr(cut + 1);
  const std::string rest = name.substr(name.find('_') + 1);
  if (own.empty() || rest.size() != own.size()) return false;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(rest[i])) !=
        std::tolower(static_cast<unsigned char>(own[i]))) {
      return false;
    }
  }
  return true;
}

// Whether the two files hold the same bytes (false when either cannot be read).
bool sameContent(const std::string& a, const std::string& b) {
  const std::int64_t size = platform::fileSize(a.c_str());
  if (size < 0 || size != platform::fileSize(b.c_str())) return false;
  std::FILE* first = platform::openFile(a.c_str(), "rb");
  std::FILE* second = platform::openFile(b.c_str(), "rb");
  bool same = first != nullptr && second != nullptr;
  std::vector<char> one(64 * 1024), other(64 * 1024);
  while (same) {
    const std::size_t got = std::fread(one.data(), 1, one.size(), first);
    same = std::fread(other.data(), 1, other.size(), second) == got &&
           std::memcmp(one.data(), other.data(), got) == 0 && std::ferror(first) == 0 &&
           std::ferror(second) == 0;
    if (got < one.size()) break;
  }
  if (first != nullptr) std::fclose(first);
  if (second != nullptr) std::fclose(second);
  return same;
}

}  // namespace

void appendOwnArguments(std::string& text) {
  std::u16string wide = platform::processCommandLineWide();
  std::string line;
  line.reserve(wide.size());
  for (char16_t c : wide) line += static_cast<char>(c & 0xFF);
  std::vector<std::string> words = wordsOf(line);
  for (std::size_t i = 1; i < words.size(); ++i) {
    text += ' ';
    if (words[i].find(' ') != std::string::npos) {
      text += '"' + words[i] + '"';
    } else {
      text += words[i];
    }
  }
}

void prepareGameLaunch(Run& run) {
  if (run.options.execute.empty()) return;
  run.launchProgram = run.options.execute;
  run.launchArguments.clear();
  appendOwnArguments(run.launchArguments);
}

void prepareRestart(Run& run) {
  run.launchProgram = run.engine != nullptr ? run.engine->getSavedUpdaterName() : std::string();
  run.log.line("restart " + run.launchProgram);
  run.launchArguments.clear();
  appendOwnArguments(run.launchArguments);
  // The shut-down waits for the workers itself.
  net::releaseSharedConnection();
  net::shutdown();
}

int startProgramm(const Run& run, const std::string& program, const std::string& arguments, bool watched) {
  if (program.empty()) return 3;
  Wm3::logMessage("startProgramm %s, %s, %i", program.c_str(), arguments.c_str(), watched ? 1 : 0);
  if (watched) {
    if (run.watchdogServer != nullptr) {
      run.watchdogServer->execute(Wm3::String("game"), Wm3::String(program.c_str()),
                                  Wm3::String(arguments.c_str()), Wm3::String("game.log"));
    }
    Wm3::logMessage("executing %s %s", program.c_str(), arguments.c_str());
    return 0;
  }
  std::string line = program + arguments;
  std::vector<std::string> words = wordsOf(arguments);
  words.insert(words.begin(), program);
  if (!platform::startIndependentProcess(platform::widenBytes(line), words)) {
    showError(run, app::widen(program.substr(0, program.find(' ')).c_str()));
    return 1;
  }
  return 0;
}

void removeLeftBehindFile(const Run& run, const std::string& path) {
  run.log.line("deletefile " + path);
  // Only the copy this updater was started from: a file of the game
  // directory itself (no directory, no link) with the name of a saved copy
  // of the running updater and its bytes (it was copied from that file).
  if (!isOwnSavedName(path, run.options.programPath) ||
      !platform::isContainedRegularFile(std::string(), path) || !sameContent(path, run.options.programPath)) {
    if (platform::linkStatus(path.c_str()).exists)
      run.log.line("not removed (no copy of this updater): " + path);
    return;
  }
  bool removed = waitUntilFree(path) && (platform::deleteContainedFile(std::string(), path) ||
                                         !platform::linkStatus(path.c_str()).exists);
  if (!removed) {
    showError(run, app::uiTexts[app::TEXT_FAILED_TEMP_FILE] + app::widen(path.c_str()));
  } else if (!platform::linkStatus(path.c_str()).exists) {
    run.log.line("removed " + path);
  }
}

void removeCutOffCopy(const Run& run, const std::string& requiredName) {
  // The name of a copy cut off beside the updater; nothing else is removed,
  // and nothing through a link.
  if (!formats::isSafeGamePath(requiredName) || requiredName.find_first_of("/\\") != std::string::npos)
    return;
  const std::string copy = platform::durableCopyName(requiredName.c_str());
  if (platform::deleteContainedFile(std::string(), copy)) run.log.line("removed " + copy);
}

void renewUpdater(Run& run, const std::string& ownName, const std::string& requiredName) {
  run.log.line("renew updater");
  // The name holds the old updater until the whole copy replaces it.
  bool copied =
      waitUntilFree(requiredName) && platform::copyFileDurably(ownName.c_str(), requiredName.c_str());
  releaseInstanceMutex(run);
  if (copied) {
    std::string arguments = " -delete \"" + ownName + "\"";
    appendOwnArguments(arguments);
    startProgramm(run, requiredName, arguments, false);
    return;
  }
  showError(run, app::uiTexts[app::TEXT_FAILED_UPDATER] + app::widen(requiredName.c_str()));
  std::string arguments;
  appendOwnArguments(arguments);
  startProgramm(run, run.options.execute, arguments, true);
}

}  // namespace shell
