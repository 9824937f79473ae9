/*
 * Takes a run from its option text to a ready engine, and ends it again. startUp reads the
 * options, finishes the hash, install and release modes on the spot, and otherwise takes the
 * instance mutex, checks the updater's own name, starts the transport and creates the engine. Its
 * false result therefore means that there is no engine to step, not always that something failed.
 * shutDown goes the other way, ending the transport before the mutex and starting the prepared
 * program last.
 */
#include "shell/startup.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "app/applog.h"
#include "app/options.h"
#include "app/ui_texts.h"
#include "builder/publisher_modes.h"
#include "builder/release_progress.h"
#include "engine/game_files.h"
#include "engine/updater.h"
#include "formats/installation.h"
#include "net/connection_registry.h"
#include "net/transfer.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/time.h"
#include "shell/engine_wake.h"
#include "shell/launch.h"
#include "updater_settings.h"
#include "wm3/logger.h"
#include "wm3/watchdog.h"

namespace shell {

namespace {

constexpr std::size_t kVersionPathLimit = 255;
constexpr const char* kUsage =
    "usage: updater -language <de|en|fr|rm> -edition <e> -endowment <w> "
    "(-execute <game> | -check | -release <8 release values> [-expires <UTC date>] | -install <archive>) "
    "[-test] [-local <file>], "
    "or updater -hash <files>";

// The sizes are compared first, so one index is valid for both strings. The casts matter because
// std::tolower is undefined for negative char values. "Updater.EXE" and "updater.exe" are equal
// here.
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
std::vector<std::string> freeWords(const app::Options& options) {
  std::vector<std::string> words;
  std::string word;
  // getFilename returns 0 when no word is left, which ends the loop. Options without a parser give
  // an empty list.
  Wm3::CommandLine* parser = options.parser.get();
  while (parser != nullptr && parser->getFilename(word) != 0) words.push_back(word);
  return words;
}

formats::Installation installationOf(const app::Options& options) {
  return formats::Installation{options.edition, options.endowment};
}

// Copies the release values only. The progress sink is left for startUp to set, since it belongs
// to a display that lives there.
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
  // Derived as in updaterSettings, so publisher and updater get the same value from the same
  // edition and endowment.
  request.forName = installationOf(options).forName();
  request.expires = options.expires;
  request.plainPatterns = options.plainPatterns;
  request.execPatterns = options.execPatterns;
  return request;
}

// Install mode writes game files as an update run does, reporting through
// the run's sinks.
builder::GameFileWriter gameFileWriter(engine::EngineSinks sinks) {
  // The closure owns its sinks, so the writer may outlive this call, but engineSinks bound them to
  // the run by reference, so it may not outlive the run.
  return [sinks = std::move(sinks)](const std::string& path, unsigned char* data, std::size_t size,
                                    const archive::InstallPatterns& patterns) {
    return engine::writeGameFile(sinks, path, data, size, patterns);
  };
}

// After the publisher's modes: their messages are shown once.
bool endPublisherMode(const Run& run) {
  if (!run.errorText.empty()) showError(run, run.errorText);
  return false;
}

}  // namespace

engine::UpdaterSettings updaterSettings(const app::Options& options, const std::string& versionPath) {
  engine::UpdaterSettings settings;
  settings.host = serverHost(options);
  settings.port = serverPort();
  settings.versionPath = versionPath;
  settings.programPath = options.programPath;
  // The local variable does not get in the way here: before "::" the language looks up only
  // namespaces and types, so this still names the settings namespace.
  settings.publicKey = settings::publicKey;
  settings.proxy = engine::readProxySettings();
  settings.noHash = options.noHash;
  settings.fullUpdateMode = options.fullUpdateMode;
  settings.localMode = options.localMode;
  settings.localVersionFile = options.local;
  // Leads from the transport's workers to whatever waker setEngineLoopWake holds at that moment.
  // The sinks are not set here; startUp adds them.
  settings.wake = wakeEngineLoop;
  const formats::Installation installation = installationOf(options);
  settings.forName = installation.forName();
  settings.allowLegacy = settings::allowLegacyVersionFiles;
  settings.minUpdateNumber = settings::minUpdateNumber;
  settings.markPath = installation.markFileName();
  return settings;
}

int serverPort() {
  if (settings::allowPortOverride) {
    if (const char* value = std::getenv("UPDATER_SERVER_PORT")) {
      // std::atoi gives 0 for text without a leading number, so such values fail the range test
      // like 0 or 65536 and the built-in port is used. "8080" gives 8080.
      int port = std::atoi(value);
      if (port > 0 && port < 65536) return port;
    }
  }
  return settings::serverPort;
}

const char* serverHost(const app::Options& options) {
  return options.testServer ? settings::secondaryHost : settings::primaryHost;
}

// The text below is what watchdog.log has always carried for a child that
// ended with a code; readers of the log match it as it stands.
void reportChildExit(const Wm3::String&, const Wm3::String&, int childExitCode, const Wm3::String&) {
  Wm3::logError("TODO: implement ReportCrash!!!, exitcode was %i", childExitCode);
}

bool startUp(Run& run, const char* optionText) {
  // A reference to the run's own options, so everything below sees what readOptions fills in.
  const app::Options& options = run.options;
  run.log.line("init");
  if (!app::readOptions(optionText, run.options)) {
    run.log.line("options refused: " + options.failure);
    platform::hintOnTerminal(kUsage);
    return false;
  }
  // Comes before the version path is built, because hash mode is accepted without language,
  // edition or endowment.
  if (options.hashMode) {
    builder::runHashMode(freeWords(options));
    return endPublisherMode(run);
  }
  // The length is looked at only when the path could be built. 255 characters pass and 256 are
  // refused, and the path is cleared so that the run keeps no unusable one.
  if (!installationOf(options).versionPath(settings::versionPathFormat, run.versionPath) ||
      run.versionPath.size() > kVersionPathLimit) {
    run.versionPath.clear();
    run.log.line("version path too long");
    return false;
  }
  if (options.installMode) {
    std::vector<std::string> archives = freeWords(options);
    // Only the first archive is installed. With none named nothing is written, and the run ends
    // the same way.
    if (!archives.empty())
      builder::runInstallBuilder(archives.front(), gameFileWriter(engineSinks(run)), run.errorText,
                                 options.plainPatterns, options.execPatterns);
    return endPublisherMode(run);
  }
  if (options.releaseMode) {
    builder::ReleaseRequest request = releaseRequest(options);
    {
      // On a terminal the work shows on one line, blanked before any message.
      builder::ReleaseProgressDisplay display;
      request.progress = display.sink();
      builder::runReleaseBuilder(request, run.errorText);
    }
    return endPublisherMode(run);
  }
  // From here on files of the updater may be removed or replaced, so no other instance may be
  // running.
  if (!acquireInstanceMutex(run)) return false;

  if (options.fullUpdateMode) {
    std::string required = options.updaterName.empty() ? settings::defaultUpdaterName : options.updaterName;
    removeCutOffCopy(run, required);
    if (!options.deletePath.empty()) removeLeftBehindFile(run, options.deletePath);
    std::string own = ownFileName(options.programPath);
    // Started as old.exe with -updater up.exe, the names differ: the updater is renewed and this
    // run ends without an engine. UP.EXE would count as the same name.
    if (!equalIgnoringCase(own, required)) {
      renewUpdater(run, own, required);
      return false;
    }
  }

  run.log.line("connect");
  net::startup();
  if (!net::isStartedUp()) {
    releaseInstanceMutex(run);
    return false;
  }
  try {
    engine::UpdaterSettings settings = updaterSettings(options, run.versionPath);
    settings.sinks = engineSinks(run);
    // With nothrow, a failed allocation leaves the engine null instead of throwing, which onTimer
    // and barFill test for. Exceptions from the constructor itself still reach the handler below.
    run.engine.reset(new (std::nothrow) engine::Updater(std::move(settings)));
  } catch (const std::exception& e) {
    if (options.fullUpdateMode) {
      platform::showMessageBox(nullptr, app::widen(e.what()), app::messageBoxTitle,
                               platform::MessageBoxIcon::Error);
    }
    releaseInstanceMutex(run);
    return false;
  }
  return true;
}

void shutDown(Run& run) {
  // No pause before the shut-down: it waits for the workers itself, and ends
  // as soon as the last one has gone.
  net::releaseSharedConnection();
  net::shutdown();
  // Released before the launch, so that a new updater started below can take the mutex itself.
  releaseInstanceMutex(run);
  if (run.options.fullUpdateMode && !run.launchProgram.empty()) {
    platform::sleepMs(500);
    // The last argument is true when the program is the one given with -execute, and false for a
    // new updater under another name.
    startProgramm(run, run.launchProgram, run.launchArguments, run.launchProgram == run.options.execute);
  }
}

}  // namespace shell
