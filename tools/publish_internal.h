// The parts of updater-publish, internal to the tool: its arguments, its
// progress line, the programs it runs, the tree, hash lists and version texts
// it reads, and the Publisher. The Publisher's steps are defined by concept:
// publish.cpp (the order of a publication and its messages),
// publish_verify.cpp (the check chain and the updater's runs),
// publish_lock.cpp (placing files, the lock and the interruption),
// publish_upgrade.cpp and publish_prune.cpp; the helpers in publish_files.cpp,
// publish_run.cpp and publish_version_text.cpp.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/status.h"
#include "archive/install_form.h"
#include "builder/hash_list.h"
#include "builder/release_progress.h"
#include "builder/source_tree.h"
#include "crypto/digest.h"
#include "crypto/signed_data.h"
#include "formats/game_path.h"
#include "formats/hash_list.h"
#include "formats/installation.h"
#include "formats/packet_archive.h"
#include "formats/version_binding.h"
#include "formats/version_file.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/program_run.h"
#include "platform/terminal.h"
#include "tools/publisher_common.h"
#include "updater_settings.h"

namespace tools {

namespace fs = std::filesystem;
using namespace formats;
using app::Status;

extern const char* const kUsage;
extern const std::set<std::string> kRunFiles;

// A failure stops the publication: `failure` gets what went wrong and what
// to do (a row of app::Status, through fail()), and false goes back up to the
// command.

struct Arguments {
  std::map<std::string, std::string> values;
  std::string get(const std::string& name, const std::string& fallback = "") const {
    auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
  }
  // False with the failure when the option is missing or empty.
  bool required(const std::string& name, std::string& value, app::Report& failure) const {
    value = get(name);
    return !value.empty() || fail(failure, Status::kPublishOptionMissing, {name});
  }
};

bool readText(const fs::path& path, std::string& text, app::Report& failure);
bool writeText(const fs::path& path, std::string_view text, app::Report& failure);
bool readIfExists(const fs::path& path, std::string& text, app::Report& failure);
std::string sha256Hex(const std::string& bytes);
bool placeFile(const fs::path& from, const fs::path& to, app::Report& failure);

// ---------------------------------------------------------------- progress

// What the command is doing, on one line of standard error rewritten in
// place, when standard error is a terminal; nothing otherwise.
class Progress {
 public:
  Progress() {
    if (platform::standardErrorIsTerminal()) {
      line_ = std::make_unique<builder::ProgressLine>(nowMs, platform::writeStandardError);
    }
  }
  ~Progress() { finish(); }
  bool shown() const { return line_ != nullptr; }

  // A step of the work: its text, with the time it has taken so far.
  void step(const std::string& text) {
    if (line_ == nullptr) return;
    if (text != step_) {
      line_->finish();
      line_ = std::make_unique<builder::ProgressLine>(nowMs, platform::writeStandardError);
      step_ = text;
    }
    line_->update([this](std::uint64_t elapsedMs) {
      return step_ + ", " + std::to_string(elapsedMs / 60000) + ":" + twoDigits(elapsedMs / 1000 % 60);
    });
  }
  // Anything built at this moment: `text` gets the milliseconds since the
  // step began.
  void show(const std::string& step, const std::function<std::string(std::uint64_t)>& text) {
    if (line_ == nullptr) return;
    if (step != step_) {
      line_->finish();
      line_ = std::make_unique<builder::ProgressLine>(nowMs, platform::writeStandardError);
      step_ = step;
    }
    line_->update(text);
  }
  // The current step again, with its time.
  void tick() {
    if (!step_.empty() && passedWidth_ == 0) step(step_);
  }
  // A program's own progress line, passed on as it is.
  void pass(const std::string& text) {
    if (line_ == nullptr) return;
    line_->finish();
    step_.clear();
    platform::writeStandardError("\r" + text);
    passedWidth_ = std::max(passedWidth_, text.size());
  }
  // Blanks the line before anything else is printed.
  void finish() {
    if (line_ == nullptr) return;
    line_->finish();
    if (passedWidth_ > 0) platform::writeStandardError("\r" + std::string(passedWidth_, ' ') + "\r");
    passedWidth_ = 0;
    step_.clear();
  }

 private:
  static std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  static std::string twoDigits(std::uint64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
  }

  std::unique_ptr<builder::ProgressLine> line_;
  std::string step_;
  std::size_t passedWidth_ = 0;
};

Progress& progress();

// ---------------------------------------------------------------- interruptions

// Where the publication stands when it is interrupted: the step it is in
// and whether the release is live (from then on an interruption waits for
// the end: what is served stays).
struct RunState {
  std::string step = "reading the options";
  bool live = false;
  bool paused = false;
};

RunState& runState();
void pauseAt(const char* step);
bool stopNow();

// ---------------------------------------------------------------- processes

struct Run {
  int exitCode = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
};

bool runProgram(const std::vector<std::string>& words, const fs::path& directory,
                const std::vector<std::pair<std::string, std::string>>& setEnv, Run& run,
                app::Report& failure, int timeoutSeconds = 600, bool terminal = false,
                const char* pauseStep = "");

// ---------------------------------------------------------------- the tree

struct TreeFile {
  std::string name;       // relative, "/"-separated
  std::string installed;  // SHA-256 of the installed form
};

bool readTree(const fs::path& root, std::vector<TreeFile>& files, app::Report& failure,
              const archive::InstallPatterns& patterns);
bool readHashList(const fs::path& path, std::map<std::string, std::string>& list, app::Report& failure);
bool readGameDirectory(const fs::path& root, const std::set<std::string>& ownFiles,
                       std::map<std::string, std::string>& files, app::Report& failure);
std::string compareFiles(const std::map<std::string, std::string>& got,
                         const std::map<std::string, std::string>& expected,
                         const std::set<std::string>& leftBehind = {});
std::string decryptVersionFile(const std::string& encrypted, const std::string& publicKeyText);
bool versionPath(const std::string& format, const std::string& edition, const std::string& endowment,
                 std::string& path, app::Report& failure);

struct PacketLine {
  std::string file;  // archive file name
  long long size = 0;
};

bool forEachLine(
    const std::string& text,
    const std::function<bool(const std::string& line, const std::string& ending, bool header)>& each);
std::vector<PacketLine> packetsOf(const std::string& versionText);
bool findLine(const std::string& text, int index, std::size_t& offset, std::size_t& length);
std::string lineOf(const std::string& text, int index);
bool replaceLine(std::string& text, int index, const std::string& content, app::Report& failure);
std::string fieldOf(const std::string& line, const std::string& key);
bool bindTextFor(std::string& text, const std::string& forName, const std::string& prev,
                 const std::string& expires, app::Report& failure,
                 const archive::InstallPatterns& patterns = archive::InstallPatterns());
bool updaterLineFits(const std::string& digest, const std::string& url);
bool isBoundFor(const std::string& text, const std::string& forName);
std::int64_t nowSeconds();
bool expectAccepted(const std::vector<std::string>& chain, const std::string& forName,
                    const std::string& what, app::Report& failure);

// `upgrade`'s chain: the workspace's plain texts, oldest first, each
// upgraded (tokens, record, binding) and signed, with the count of packet
// lines that gained the archive's tokens.
struct UpgradedChain {
  std::vector<std::string> plain, upgraded, signedTexts;
  std::vector<int> tokensAdded;
};

// A version file `upgrade` writes into the document root, and the release it holds.
struct UpgradeTarget {
  fs::path path;
  int release;
};

struct Publisher {
  Arguments args;
  std::string edition, endowment, language;
  fs::path tree, docroot, workspace, updater;
  std::string packetUrl, packetDirectory, serverPort, serverAddress, versionFormat;
  std::string expires;  // --expires, for the new release's record
  // --plain and --exec, or those of the workspace's newest release.
  archive::InstallPatterns patterns;
  std::vector<std::string> verifyRun;         // --verify-run's words; none: no such run
  archive::InstallPatterns previousPatterns;  // those of the workspace's newest release
  EVP_PKEY* key = nullptr;
  std::string publicText;

  int number = 0;  // of the new release
  std::string tag;
  std::string previousDigest;  // SHA-256 of the previous release's plain text; none for release 0
  // --updater-digest and --updater-url of a later release, "<digest> <url>",
  // when they differ from the previous release's updater line; else empty.
  std::string renewedUpdaterLine;
  std::string stagedPreviousDigest;       // of the previous text as the builder reads it
  std::string checkEdition;               // "E.check-R<n>"
  std::vector<fs::path> placedInDocroot;  // undone on failure
  std::vector<fs::path> checkCopies;      // the check chain, removed once the release is live
  std::vector<std::string> wentWhere;
  std::vector<std::string> notes;  // printed after the summary
  app::Report failure;             // what stopped the command
  int exitCode = 1;                // of a failure
  bool allowEmpty = false;         // --allow-empty: an unchanged tree is published all the same
  bool dryRun = false;             // --dry-run: built and verified, then taken away again
  int verifyLimit = 0;             // --verify-limit; 0: from the release's size
  long long releaseBytes = 0;      // the new release's archives
  int removedFromDocroot = 0;      // by undo()
  // The lock file of this run (workspace/publish.E.W.lock): "pid <n>", then
  // "release <n>", "staging <path>" and a "placed <path>" line for every file
  // before it goes into the document root, so that the run after a killed
  // one can take away what this one left.
  bool locked = false;
  std::vector<std::string> journal;

  bool fail(Status status, std::vector<std::string> arguments = {}) {
    return tools::fail(failure, status, std::move(arguments));
  }
  bool required(const std::string& name, std::string& value) { return args.required(name, value, failure); }
  bool required(const std::string& name, fs::path& value) {
    std::string text;
    if (!required(name, text)) return false;
    value = fs::absolute(text);
    return true;
  }

  formats::Installation installation() const { return {edition, endowment}; }
  formats::Installation checkInstallation() const { return {checkEdition, endowment}; }
  std::string base() const { return installation().forName(); }
  std::string plainName(int n) const { return "version." + base() + "." + std::to_string(n) + ".txt"; }
  std::string hashName(int n) const { return "hashes." + base() + "." + std::to_string(n) + ".txt"; }
  std::string checkBase() const { return checkInstallation().forName(); }
  std::string checkName(int n) const {
    return "version." + checkBase() + "." + std::to_string(n) + ".txt.enc";
  }
  fs::path inDocroot(const std::string& serverPath) const { return docroot / serverPath.substr(1); }

  fs::path staging() const { return workspace / ("staging." + base() + "." + tag); }
  fs::path lockPath() const { return workspace / ("publish." + base() + ".lock"); }

  // publish.cpp: the options, the build and the order of a publication.
  bool readOptions(int argc, char** argv, int first, const std::set<std::string>& known,
                   const std::set<std::string>& flags = {});
  bool readKey();
  bool readArguments(int argc, char** argv);
  bool findUpdater();
  bool readInstallOptions();
  bool findPrevious();
  bool build();
  bool bindRelease();
  bool sign();
  bool refuseUnchanged(const std::vector<TreeFile>& files);
  int publishRelease(int argc, char** argv);
  void notePatternChange();
  bool summary(const std::vector<TreeFile>& files, const std::vector<PacketLine>& packets,
               const fs::path& archiveDirectory);

  // publish_verify.cpp: the check chain and the runs of the updater.
  bool signText(const std::string& text, std::string& signedText);
  bool checkChain(const std::string& newestText, std::vector<std::string>& texts);
  int verifySeconds() const;
  bool runUpdater(const fs::path& game, const std::string& asEdition, bool check, Run& run);
  bool explainFailedRun(const fs::path& game, const Run& run, const std::string& what);
  std::string updaterKeyText() const;
  static std::string fingerprint(const std::string& keyText);
  bool update(const fs::path& game, const std::string& asEdition,
              const std::map<std::string, std::string>& expected, const std::string& what,
              const std::set<std::string>& leftBehind = {});
  std::string md5Hex(const std::string& text);
  bool runVerifyCommand(const fs::path& game);
  bool checkUpToDate(const fs::path& game, const std::string& asEdition, const std::string& text);
  bool placeAndVerify(const std::string& text, const std::map<std::string, std::string>& expected,
                      const std::vector<PacketLine>& packets, const fs::path& newest,
                      const fs::path& checkFile, const fs::path& archiveDirectory);

  // publish_lock.cpp: placing files, the lock and the interruption.
  bool place(const fs::path& from, const fs::path& to);
  void undo();
  bool writeLock();
  void releaseLock();
  bool servesRelease(const std::string& release);
  bool takeLock();
  bool checkpoint(const std::string& step, const char* pauseKey);
  int publish(int argc, char** argv);

  // publish_upgrade.cpp: `upgrade`.
  bool readWorkspaceChain(std::vector<std::string>& plain);
  bool packetHeaderWithTokens(const std::string& line, int release, int& added, std::string& rebuilt);
  bool withArchiveTokens(const std::string& text, int release, int& added, std::string& result);
  int upgrade(int argc, char** argv);
  bool readUpgradeOptions(int argc, char** argv, fs::path& newest);
  bool upgradeChain(UpgradedChain& chain);
  bool checkServed(const UpgradedChain& chain, const std::vector<UpgradeTarget>& targets, bool& unchanged);
  bool writeUpgraded(const UpgradedChain& chain, const std::vector<UpgradeTarget>& targets);
  void reportUpgrade(const UpgradedChain& chain, const std::vector<UpgradeTarget>& targets,
                     const fs::path& newest);

  // publish_prune.cpp: `prune`.
  int prune(int argc, char** argv);
  int pruneReleases(int argc, char** argv);
  bool readPruneOptions(int argc, char** argv, int& keep);
  bool readServedChain(std::vector<std::string>& plain);
  void archivesNamed(const std::string& text, std::set<fs::path>& into);
  int removeVerified(const std::vector<fs::path>& removable, int last);
};

}  // namespace tools
