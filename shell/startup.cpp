#include "shell/startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "builder/publisher_modes.h"
#include "engine/updater.h"
#include "net/http_connection.h"
#include "net/transfer.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/time.h"
#include "app/applog.h"
#include "shell/engine_wake.h"
#include "shell/launch.h"
#include "shell/release_progress.h"
#include "app/options.h"
#include "app/state.h"
#include "app/ui_texts.h"
#include "updater_settings.h"
#include "wm3/logger.h"
#include "wm3/watchdog.h"

namespace shell {

namespace {

constexpr int kMutexAttempts = 11;
constexpr unsigned kMutexRetryMs = 1000;
constexpr std::size_t kVersionPathLimit = 255;
constexpr const char* kUsage =
    "usage: updater -language <de|en|fr|rm> -edition <e> -endowment <w> "
    "(-execute <game> | -check | -release <8 release values> [-expires <UTC date>] | -install <archive>) "
    "[-test] [-local <file>], "
    "or updater -hash <files>";

platform::NamedMutex& instanceMutex() {
  static platform::NamedMutex mutex;
  return mutex;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The part of the program path after its last backslash (or slash, which
// separates directories on POSIX).
std::string ownFileName(const std::string& programPath) {
  std::string::size_type cut = programPath.find_last_of("\\/");
  return cut == std::string::npos ? programPath : programPath.substr(cut + 1);
}

// The words of the command line that are no option (the parser's remaining
// file names), in order.
std::vector<std::string> freeWords() {
  std::vector<std::string> words;
  std::string word;
  Wm3::CommandLine* parser = app::options.parser.get();
  while (parser != nullptr && parser->getFilename(word) != 0) words.push_back(word);
  return words;
}

builder::ReleaseRequest releaseRequest(const app::Options& options) {
  builder::ReleaseRequest request;
  request.oldVersion = options.old_version;
  request.oldHashes = options.old_hashes;
  request.newVersion = options.new_version;
  request.newHashes = options.new_hashes;
  request.source = options.source;
  request.target = options.target;
  request.tag = options.tag;
  request.url = options.url;
  request.forName = options.edition + "." + options.endowment;
  request.expires = options.expires;
  return request;
}

// After the publisher's modes: their messages are shown once.
bool endPublisherMode() {
  if (!app::errorText.empty()) app::showError(app::errorText);
  return false;
}

}  // namespace

Updater* currentUpdater = nullptr;

UpdaterSettings updaterSettings(const app::Options& options) {
  UpdaterSettings settings;
  settings.host = serverHost();
  settings.port = serverPort();
  settings.versionPath = app::versionPath;
  settings.programPath = options.programPath;
  settings.publicKey = settings::publicKey;
  settings.proxy = readProxySettings();
  settings.noHash = options.noHash;
  settings.fullUpdateMode = options.fullUpdateMode;
  settings.localMode = options.localMode;
  settings.localVersionFile = options.local;
  settings.wake = wakeEngineLoop;
  settings.sinks.log = [](const std::string& line) { app::logLine(line); };
  settings.sinks.error = [](const std::u16string& text) { app::showError(text); };
  settings.forName = options.edition + "." + options.endowment;
  settings.allowLegacy = settings::allowLegacyVersionFiles;
  settings.minUpdateNumber = settings::minUpdateNumber;
  settings.markPath = markFileName(options.edition, options.endowment);
  return settings;
}

std::string markFileName(const std::string& edition, const std::string& endowment) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = "update_mark";
  for (const std::string* part : {&edition, &endowment}) {
    name += '.';
    if (part->empty()) name += "%00";  // never a name that ends in the dot
    for (const char c : *part) {
      const auto byte = static_cast<unsigned char>(c);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        name += c;
      } else if (c == '-' || c == '_') {
        name += c;
      } else {
        name += '%';
        name += kHex[byte >> 4];
        name += kHex[byte & 15];
      }
    }
  }
  return name;
}

int serverPort() {
  if (settings::allowPortOverride) {
    if (const char* value = std::getenv("UPDATER_SERVER_PORT")) {
      int port = std::atoi(value);
      if (port > 0 && port < 65536) return port;
    }
  }
  return settings::serverPort;
}

const char* serverHost() { return app::options.testServer ? settings::secondaryHost : settings::primaryHost; }

bool formatVersionPath(const std::string& edition, const std::string& endowment, std::string& path) {
  char buffer[kVersionPathLimit + 1];
  int n =
      std::snprintf(buffer, sizeof buffer, settings::versionPathFormat, edition.c_str(), endowment.c_str());
  if (n < 0 || static_cast<std::size_t>(n) > kVersionPathLimit) return false;
  path.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

// The text below is what watchdog.log has always carried for a child that
// ended with a code; readers of the log match it as it stands.
void reportChildExit(const Wm3::String&, const Wm3::String&, int childExitCode, const Wm3::String&) {
  Wm3::logError("TODO: implement ReportCrash!!!, exitcode was %i", childExitCode);
}

bool acquireInstanceMutex() {
  for (int attempt = 0; attempt < kMutexAttempts; ++attempt) {
    if (instanceMutex().tryAcquire(settings::mutexName)) return true;
    platform::sleepMs(kMutexRetryMs);
  }
  const std::u16string text = u"Another Updater is still running. Exiting...";
  app::logLineWide(text);
  if (app::options.fullUpdateMode) {
    platform::showMessageBox(nullptr, text, app::messageBoxTitle, platform::MessageBoxIcon::None);
  }
  return false;
}

void releaseInstanceMutex() { instanceMutex().release(); }

bool startUp(const char* optionText) {
  app::logLine("init");
  if (!app::readOptions(optionText)) {
    app::logLine("options refused: " + app::options.failure);
    platform::hintOnTerminal(kUsage);
    return false;
  }
  if (app::options.hashMode) {
    builder::runHashMode(freeWords());
    return endPublisherMode();
  }
  if (!formatVersionPath(app::options.edition, app::options.endowment, app::versionPath)) {
    app::logLine("version path too long");
    return false;
  }
  if (app::options.installMode) {
    std::vector<std::string> archives = freeWords();
    if (!archives.empty()) builder::runInstallBuilder(archives.front(), app::errorText);
    return endPublisherMode();
  }
  if (app::options.releaseMode) {
    builder::ReleaseRequest request = releaseRequest(app::options);
    {
      // On a terminal the work shows on one line, blanked before any message.
      ReleaseProgressDisplay display;
      request.progress = display.sink();
      builder::runReleaseBuilder(request, app::errorText);
    }
    return endPublisherMode();
  }
  if (!acquireInstanceMutex()) return false;

  if (app::options.fullUpdateMode) {
    std::string required = app::options.updaterName.empty() ? settings::defaultUpdaterName : app::options.updaterName;
    removeCutOffCopy(required);
    if (!app::options.deletePath.empty()) removeLeftBehindFile(app::options.deletePath);
    std::string own = ownFileName(app::options.programPath);
    if (!equalIgnoringCase(own, required)) {
      renewUpdater(own, required);
      return false;
    }
  }

  app::logLine("connect");
  HTTPConnection::startup();
  if (!HTTPConnection::isStartedUp()) {
    releaseInstanceMutex();
    return false;
  }
  try {
    currentUpdater = new (std::nothrow) Updater(updaterSettings(app::options));
  } catch (const std::exception& e) {
    if (app::options.fullUpdateMode) {
      platform::showMessageBox(nullptr, app::widen(e.what()), app::messageBoxTitle, platform::MessageBoxIcon::Error);
    }
    releaseInstanceMutex();
    return false;
  }
  return true;
}

void shutDown() {
  // No pause before the shut-down: it waits for the workers itself, and ends
  // as soon as the last one has gone.
  releaseSharedConnection();
  HTTPConnection::shutdown();
  releaseInstanceMutex();
  if (app::options.fullUpdateMode && !app::launchProgram.empty()) {
    platform::sleepMs(500);
    startProgramm(app::launchProgram, app::launchArguments, app::launchProgram == app::options.execute);
  }
}

void releaseOptions() {
  delete currentUpdater;
  currentUpdater = nullptr;
  app::clearOptions();
}

}  // namespace shell
