#include "shell/launch.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/updater.h"
#include "net/http_connection.h"
#include "net/transfer.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"
#include "app/applog.h"
#include "app/options.h"
#include "shell/startup.h"
#include "app/state.h"
#include "app/ui_texts.h"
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

void prepareGameLaunch() {
  if (app::options.execute.empty()) return;
  app::launchProgram = app::options.execute;
  app::launchArguments.clear();
  appendOwnArguments(app::launchArguments);
}

void prepareRestart() {
  app::launchProgram = currentUpdater != nullptr ? currentUpdater->getSavedUpdaterName() : std::string();
  app::logLine("restart " + app::launchProgram);
  app::launchArguments.clear();
  appendOwnArguments(app::launchArguments);
  // The shut-down waits for the workers itself.
  releaseSharedConnection();
  HTTPConnection::shutdown();
}

int startProgramm(const std::string& program, const std::string& arguments, bool watched) {
  if (program.empty()) return 3;
  Wm3::logMessage("startProgramm %s, %s, %i", program.c_str(), arguments.c_str(), watched ? 1 : 0);
  if (watched) {
    if (app::watchdogServer != nullptr) {
      app::watchdogServer->execute(Wm3::String("game"), Wm3::String(program.c_str()),
                              Wm3::String(arguments.c_str()), Wm3::String("game.log"));
    }
    Wm3::logMessage("executing %s %s", program.c_str(), arguments.c_str());
    return 0;
  }
  std::string line = program + arguments;
  std::vector<std::string> words = wordsOf(arguments);
  words.insert(words.begin(), program);
  std::u16string wideLine;
  for (char c : line) wideLine += char16_t(static_cast<unsigned char>(c));
  if (!platform::startIndependentProcess(wideLine, words)) {
    app::showError(app::widen(program.substr(0, program.find(' ')).c_str()));
    return 1;
  }
  return 0;
}

void removeLeftBehindFile(const std::string& path) {
  app::logLine("deletefile " + path);
  bool removed = waitUntilFree(path) && (platform::deleteFile(path.c_str()) || !platform::fileExists(path.c_str()));
  if (!removed) app::showError(app::uiTexts[app::TEXT_FAILED_TEMP_FILE] + app::widen(path.c_str()));
}

void removeCutOffCopy(const std::string& requiredName) {
  platform::deleteFile(platform::durableCopyName(requiredName.c_str()).c_str());
}

void renewUpdater(const std::string& ownName, const std::string& requiredName) {
  app::logLine("renew updater");
  // The name holds the old updater until the whole copy replaces it.
  bool copied = waitUntilFree(requiredName) && platform::copyFileDurably(ownName.c_str(), requiredName.c_str());
  releaseInstanceMutex();
  if (copied) {
    std::string arguments = " -delete \"" + ownName + "\"";
    appendOwnArguments(arguments);
    startProgramm(requiredName, arguments, false);
    return;
  }
  app::showError(app::uiTexts[app::TEXT_FAILED_UPDATER] + app::widen(requiredName.c_str()));
  std::string arguments;
  appendOwnArguments(arguments);
  startProgramm(app::options.execute, arguments, true);
}

}  // namespace shell
