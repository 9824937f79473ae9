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

// Waits until the file can be opened for writing, which a running program's
// file cannot (Windows: sharing; Linux: ETXTBSY). Opening it empties it.
bool waitUntilWritable(const std::string& path) {
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    if (std::FILE* f = platform::openFile(path.c_str(), "wb")) {
      std::fclose(f);
      return true;
    }
    platform::sleepMs(kReplaceRetryMs);
  }
  return false;
}

bool copyFile(const std::string& from, const std::string& to) {
  std::FILE* in = platform::openFile(from.c_str(), "rb");
  if (in == nullptr) return false;
  std::FILE* out = platform::openFile(to.c_str(), "wb");
  bool ok = out != nullptr;
  std::vector<char> buffer(64 * 1024);
  while (ok) {
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) ok = false;
    if (got < buffer.size()) {
      ok = ok && !std::ferror(in);
      break;
    }
  }
  std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (ok) platform::makeExecutable(to.c_str());
  return ok;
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
  releaseSharedConnection();
  platform::sleepMs(100);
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
  bool removed = waitUntilWritable(path) && platform::deleteFile(path.c_str());
  if (!removed) app::showError(app::uiTexts[app::TEXT_FAILED_TEMP_FILE] + app::widen(path.c_str()));
}

void renewUpdater(const std::string& ownName, const std::string& requiredName) {
  app::logLine("renew updater");
  bool copied = false;
  if (waitUntilWritable(requiredName)) {
    platform::deleteFile(requiredName.c_str());
    copied = copyFile(ownName, requiredName);
  }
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
