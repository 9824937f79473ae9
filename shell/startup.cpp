#include "shell/startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "builder/publisher_modes.h"
#include "engine/updater.h"
#include "net/http_connection.h"
#include "net/transfer.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/time.h"
#include "shell/applog.h"
#include "shell/launch.h"
#include "shell/options.h"
#include "shell/state.h"
#include "shell/ui_texts.h"
#include "updater_settings.h"
#include "wm3/logger.h"
#include "wm3/watchdog.h"

namespace shell {

namespace {

constexpr int kMutexAttempts = 11;
constexpr unsigned kMutexRetryMs = 1000;
constexpr std::size_t kVersionPathLimit = 255;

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

// After the publisher's modes: their messages are shown once.
bool endPublisherMode() {
  if (!errorText.empty()) showError(errorText);
  return false;
}

}  // namespace

int serverPort() {
  if (settings::allowPortOverride) {
    if (const char* value = std::getenv("UPDATER_SERVER_PORT")) {
      int port = std::atoi(value);
      if (port > 0 && port < 65536) return port;
    }
  }
  return settings::serverPort;
}

const char* serverHost() { return options.testServer ? settings::secondaryHost : settings::primaryHost; }

bool formatVersionPath(const std::string& edition, const std::string& endowment, std::string& path) {
  char buffer[kVersionPathLimit + 1];
  int n =
      std::snprintf(buffer, sizeof buffer, settings::versionPathFormat, edition.c_str(), endowment.c_str());
  if (n < 0 || static_cast<std::size_t>(n) > kVersionPathLimit) return false;
  path.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

void reportChildExit(const Wm3::String&, const Wm3::String&, int childExitCode, const Wm3::String&) {
  Wm3::logError("TODO: implement ReportCrash!!!, exitcode was %i", childExitCode);
}

bool acquireInstanceMutex() {
  for (int attempt = 0; attempt < kMutexAttempts; ++attempt) {
    if (instanceMutex().tryAcquire(settings::mutexName)) return true;
    platform::sleepMs(kMutexRetryMs);
  }
  const std::u16string text = u"Another Updater is still running. Exiting...";
  logLineWide(text);
  if (options.fullUpdateMode) {
    platform::showMessageBox(nullptr, text, messageBoxTitle, platform::MessageBoxIcon::None);
  }
  return false;
}

void releaseInstanceMutex() { instanceMutex().release(); }

bool startUp(const char* optionText) {
  logLine("init");
  if (!readOptions(optionText)) return false;
  if (options.hashMode) {
    builder::runHashMode();
    return endPublisherMode();
  }
  if (!formatVersionPath(options.edition, options.endowment, versionPath)) {
    logLine("version path too long");
    return false;
  }
  if (options.installMode) {
    builder::runInstallBuilder();
    return endPublisherMode();
  }
  if (options.releaseMode) {
    builder::runReleaseBuilder();
    return endPublisherMode();
  }
  if (!acquireInstanceMutex()) return false;

  if (options.fullUpdateMode) {
    if (!options.deletePath.empty()) removeLeftBehindFile(options.deletePath);
    std::string required = options.updaterName.empty() ? settings::defaultUpdaterName : options.updaterName;
    std::string own = ownFileName(options.programPath);
    if (!equalIgnoringCase(own, required)) {
      renewUpdater(own, required);
      return false;
    }
  }

  logLine("connect");
  HTTPConnection::startup();
  if (!HTTPConnection::isStartedUp()) {
    releaseInstanceMutex();
    return false;
  }
  try {
    currentUpdater = new (std::nothrow) Updater(serverHost(), serverPort());
  } catch (const std::exception& e) {
    if (options.fullUpdateMode) {
      platform::showMessageBox(nullptr, widen(e.what()), messageBoxTitle, platform::MessageBoxIcon::Error);
    }
    releaseInstanceMutex();
    return false;
  }
  return true;
}

void shutDown() {
  releaseSharedConnection();
  platform::sleepMs(100);
  HTTPConnection::shutdown();
  releaseInstanceMutex();
  if (options.fullUpdateMode && !launchProgram.empty()) {
    platform::sleepMs(500);
    startProgramm(launchProgram, launchArguments, launchProgram == options.execute);
  }
}

void releaseOptions() {
  delete currentUpdater;
  currentUpdater = nullptr;
  clearOptions();
}

}  // namespace shell
