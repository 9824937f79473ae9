// updater-publish: publishes one release of a game tree in one command, and
// upgrades a server's chain of version files published before line 4 carried
// the binding record.
//
//   updater-publish --tree DIR --edition E --endowment W --key private.pem
//                   --docroot DIR --packet-url HOST[:PORT]/PATH --workspace DIR
//                   [--server HOST:PORT] [--updater PATH] [--expires DATE]
//                   [--version-path-format FORMAT] [--language L]
//                   [--updater-digest HEX --updater-url URL]   (first release; later: renewal)
//                   [--passphrase-file FILE] [--verify-limit SECONDS] [--allow-empty]
//                   [--dry-run]
//                   [--plain PATTERNS] [--exec PATTERNS] [--verify-run 'PROGRAM ARGS']
//   updater-publish upgrade --edition E --endowment W --key private.pem
//                   --docroot DIR --workspace DIR [--version-path-format FORMAT]
//                   [--passphrase-file FILE]
//   updater-publish prune --keep N --edition E --endowment W --key private.pem
//                   --docroot DIR --workspace DIR [--version-path-format FORMAT]
//                   [--updater PATH] [--passphrase-file FILE]
//   updater-publish --help | --version
//
// The workspace holds, for each edition E and endowment W, the plain text of
// every version file published so far (version.E.W.<n>.txt), its hash list
// (hashes.E.W.<n>.txt) and the first release's template (template.E.W.txt).
// The release builder runs in a staging directory inside the workspace
// (staging.E.W.R<n>/), which stays behind after a failure for inspection and
// is removed after success.
//
// Every version file published carries the binding record on line 4
// (engine/version_binding.h): for=E.W, the digest of its whole text and the
// digest of the previous release's whole plain text (none for release 0),
// and the --expires date when one is given. The tool writes the record itself
// (a builder that wrote one must agree with it) and binds the text.
//
// Order of work, chosen so that players never see a half-published release
// and a failure leaves the document root as it was:
//  1. the served newest version file must decrypt to the workspace's newest
//     plain text (else the two do not belong together), and that text must be
//     bound for E.W (else `upgrade` comes first);
//  2. build, bind and sign in staging; decrypt the signed file with the key's
//     public text and parse it with the updater's own parser;
//  3. put the archives under the packet path (new names that no served version
//     file mentions yet) and a check chain under check names: for the edition
//     "E.check-R<n>", which no player's updater asks for, a copy of every
//     release's version text whose record names that edition, whose line 3
//     names the check copy before it and whose `prev` is that copy's digest,
//     each re-bound and signed; the newest at the version path formatted with
//     the check edition, the older ones beside it (an updater accepts a file
//     of the walk back only when its record names its own edition, so the
//     check run cannot walk through the files bound to E.W);
//  4. with the real updater, bring an empty directory to the served release
//     n-1 (edition E: the walk back through the served chain), then that
//     directory and an empty one to the new release (edition "E.check-R<n>")
//     and compare every file with the installed form of the tree; a check run
//     must then find the directory up to date with the check text's digest;
//  5. only then the new ".enc" and, last, the newest version file are renamed
//     into place; the check chain goes away; a check run against the real
//     edition confirms what players now get.
// Any failure before step 5 removes what steps 3 and 4 put into the document
// root. Every file goes in under a temporary name and is renamed.
//
// A publication holds the lock file workspace/publish.E.W.lock, which names
// its process and lists every file before it goes into the document root.
// Ctrl-C or a termination request (platform/interrupts.h: the handler only
// records) is looked at between the steps and while a child runs (the child
// is then killed): before step 5 it removes what the run put in the document
// root and the staging directory and ends with exit code 130; from step 5 on
// the run goes to its end. A lock whose process is gone (a killed run) is
// taken over after the files it lists and its staging directory are removed
// (only its check copies once its release is served); a lock whose process
// runs refuses the publication. `upgrade` and `prune` hold the same lock.
//
// Before the build: the document root must take a file, --updater-digest and
// --updater-url come together (the first release needs them; a later one
// renews the updater with them: the builder gets the previous text with that
// updater line, while `prev` stays the digest of the text as published), and
// a tree whose files are the last release's is refused with exit code 3
// unless --allow-empty or the release renews the updater. Each
// run of the updater in step 4 may take --verify-limit seconds (by default
// 120 s and 1 s per 10 MiB of the release's archives); a failed run is told
// apart by its time-out, by the updater's instance lock held by another
// updater (its updater.log) and by a key other than the one built into the
// updater (both named by the first 16 hex digits of the SHA-256 of the
// public key text).
//
// --dry-run goes through steps 1 to 4 as a publication does and then takes
// away what step 3 placed instead of step 5: the verification needs the
// server, so the new archives and the check chain are in the document root
// for its time, under names that no served version file mentions (as in
// every publication). The served files and the workspace stay as they were.
//
// `upgrade` re-writes, from the oldest to the newest, line 4 of every plain
// version file of the workspace as a record (prev: the digest of the upgraded
// file before it), gives every packet line its size and the SHA-256 of its
// archive as it lies in the document root, binds and signs each text, writes
// every signed file under a temporary name and then renames them into place,
// the newest version file last; then the workspace gets the upgraded texts.
// A chain that is upgraded already is left as it is.
//
// --plain and --exec name the files installed as they are (besides ".exe"
// and ".dll") and those given the executable bit: ";"-separated patterns
// (archive/install_form.h). The release carries them in its record (`plain`,
// `exec`); a release given neither takes those of the workspace's newest
// release (an empty value drops them). --verify-run runs a program of the
// installed tree with its arguments (split at blanks, no shell) in the
// directory the verification brought to the new release; it must exit 0.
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
#include "archive/archive_reader.h"
#include "archive/install_form.h"
#include "builder/hash_list.h"
#include "builder/source_tree.h"
#include "crypto/digest.h"
#include "crypto/signed_data.h"
#include "engine/game_files.h"
#include "engine/version_binding.h"
#include "engine/version_file.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/program_run.h"
#include "platform/terminal.h"
#include "shell/release_progress.h"
#include "shell/startup.h"
#include "tools/publisher_common.h"
#include "updater_settings.h"

using namespace engine;

namespace fs = std::filesystem;

namespace tools {
namespace {

using app::Status;

// The updater of the build that made this tool (CMake), when it has one.
#ifdef UPDATER_BUILT_UPDATER
const char* const kBuiltUpdater = UPDATER_BUILT_UPDATER;
#else
const char* const kBuiltUpdater = "";
#endif

const std::set<std::string> kRunFiles = {"updater.log", "logNet.txt", "watchdog.log", "game.log"};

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

const char* const kUsage =
    "usage: updater-publish --tree DIR --edition E --endowment W --key PRIVATE.pem\n"
    "         --docroot DIR --packet-url HOST[:PORT]/PATH --workspace DIR\n"
    "         [--server HOST:PORT] [--updater PATH] [--language L] [--expires YYYY-MM-DD[THH:MM:SSZ]]\n"
    "         [--version-path-format /qm24/versions/version.%s.%s.txt.bin]\n"
    "         [--updater-digest HEX --updater-url HOST[:PORT]/PATH/updater]  (first release; later: renews "
    "it)\n"
    "         [--passphrase-file FILE] [--verify-limit SECONDS] [--allow-empty] [--dry-run]\n"
    "         [--plain 'PATTERN;...'] [--exec 'PATTERN;...'] [--verify-run 'PROGRAM ARGS']\n"
    "       updater-publish upgrade --edition E --endowment W --key PRIVATE.pem\n"
    "         --docroot DIR --workspace DIR [--version-path-format FORMAT] [--passphrase-file FILE]\n"
    "       updater-publish prune --keep N --edition E --endowment W --key PRIVATE.pem\n"
    "         --docroot DIR --workspace DIR [--version-path-format FORMAT] [--updater PATH]\n"
    "       updater-publish --help | --version\n"
    "An encrypted key takes its passphrase from the first line of --passphrase-file,\n"
    "else it is asked at the terminal.\n"
    "Each run of the updater that verifies the release may take --verify-limit seconds (by default\n"
    "120 and 1 more for every 10 MiB of the release's archives).\n"
    "Exit codes: 0 published, 1 refused or failed, 2 usage, 3 the tree is the last release unchanged\n"
    "(--allow-empty publishes it all the same), 130 interrupted (what the run had put in the document\n"
    "root is removed again).\n";

bool readText(const fs::path& path, std::string& text, app::Report& failure) {
  return platform::readWholeFile(path.string(), text) ||
         fail(failure, Status::kPublishCannotRead, {path.string()});
}

bool writeText(const fs::path& path, std::string_view text, app::Report& failure) {
  return platform::writeWholeFile(path.string(), text) ||
         fail(failure, Status::kPublishCannotWrite, {path.string()});
}

// The file's text when it is there, else none; false only for a file that is
// there and cannot be read.
bool readIfExists(const fs::path& path, std::string& text, app::Report& failure) {
  text.clear();
  return !fs::exists(path) || readText(path, text, failure);
}

std::string sha256Hex(const std::string& bytes) {
  return crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size()));
}

// Copies `from` to `to` through a temporary name in the target directory and
// a rename, so that a reader sees the old file or the whole new one.
bool placeFile(const fs::path& from, const fs::path& to, app::Report& failure) {
  fs::create_directories(to.parent_path());
  const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".publishing");
  std::error_code error;
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(temporary, to, error);
  if (error) {
    fs::remove(temporary, error);
    return fail(failure, Status::kPublishCannotPlace, {to.string(), error.message()});
  }
  return true;
}

// ---------------------------------------------------------------- progress

// What the command is doing, on one line of standard error rewritten in
// place, when standard error is a terminal; nothing otherwise.
class Progress {
 public:
  Progress() {
    if (platform::standardErrorIsTerminal()) {
      line_ = std::make_unique<shell::ProgressLine>(nowMs, platform::writeStandardError);
    }
  }
  ~Progress() { finish(); }
  bool shown() const { return line_ != nullptr; }

  // A step of the work: its text, with the time it has taken so far.
  void step(const std::string& text) {
    if (line_ == nullptr) return;
    if (text != step_) {
      line_->finish();
      line_ = std::make_unique<shell::ProgressLine>(nowMs, platform::writeStandardError);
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
      line_ = std::make_unique<shell::ProgressLine>(nowMs, platform::writeStandardError);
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

  std::unique_ptr<shell::ProgressLine> line_;
  std::string step_;
  std::size_t passedWidth_ = 0;
};

Progress& progress() {
  static Progress instance;
  return instance;
}

// ---------------------------------------------------------------- interruptions

// Where the publication stands when it is interrupted: the step it is in
// and whether the release is live (from then on an interruption waits for
// the end: what is served stays).
struct RunState {
  std::string step = "reading the options";
  bool live = false;
  bool paused = false;
};

RunState& runState() {
  static RunState state;
  return state;
}

// For the tests: with UPDATER_PUBLISH_PAUSE_AT=<step> (tree, build, sign,
// place, verify) and UPDATER_PUBLISH_PAUSE_FILE=<path>, the tool creates the
// file when it reaches the step and waits there, once, while the file is
// there and no interruption has come.
void pauseAt(const char* step) {
  const char* at = std::getenv("UPDATER_PUBLISH_PAUSE_AT");
  const char* file = std::getenv("UPDATER_PUBLISH_PAUSE_FILE");
  if (at == nullptr || file == nullptr || *at == 0 || std::string(at) != step || runState().paused) return;
  runState().paused = true;
  if (!platform::writeWholeFile(file, step)) return;
  std::error_code error;
  while (fs::exists(file, error) && !platform::interruptRequested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether an interruption stops the work now (never once the release is live).
bool stopNow() { return !runState().live && platform::interruptRequested(); }

// What a program writes on its terminal, split into its progress line (each
// state passed on once the next carriage return shows it complete) and the
// rest, kept as the lines a terminal would show once the progress line has
// been blanked. A carriage return right before a line feed ends a line.
class TerminalOutput {
 public:
  void take(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (afterReturn_) {
        afterReturn_ = false;
        if (c == '\n') {
          endLine();
          continue;
        }
        progress().pass(segment_);
        segment_.clear();
      }
      if (c == '\r') {
        afterReturn_ = true;
      } else if (c == '\n') {
        endLine();
      } else {
        segment_ += c;
      }
    }
  }
  // The lines kept; a last piece without a line end is kept as it is.
  std::string kept() const { return afterReturn_ ? kept_ : kept_ + segment_; }

 private:
  void endLine() {
    kept_ += segment_ + "\n";
    segment_.clear();
  }
  std::string segment_;
  std::string kept_;
  bool afterReturn_ = false;
};

// ---------------------------------------------------------------- processes

struct Run {
  int exitCode = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs a program in `directory` with its standard output and error captured,
// the environment variables of `setEnv` set and no display (the updater then
// reports on the terminal, never in a window). With `terminal`, when our own
// standard error is a terminal, the program's standard error is a terminal
// too (a pty): its progress line is passed on to ours as it comes, the rest
// of what it writes is captured as the lines a terminal would show.
// An interruption ends the program at once (`pauseAt` is the test's hook
// for the step `pauseStep`, held while the program runs).
bool runProgram(const std::vector<std::string>& words, const fs::path& directory,
                const std::vector<std::pair<std::string, std::string>>& setEnv, Run& run,
                app::Report& failure, int timeoutSeconds = 600, bool terminal = false,
                const char* pauseStep = "") {
  platform::ProgramRequest request;
  request.words = words;
  request.directory = directory.string();
  request.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  request.set = setEnv;
  request.timeoutSeconds = static_cast<std::uint32_t>(timeoutSeconds);
  TerminalOutput output;
  if (terminal && progress().shown()) {
    request.terminal = [&output](std::string_view bytes) { output.take(bytes.data(), bytes.size()); };
  }
  request.waiting = [] { progress().tick(); };
  request.stop = [pauseStep] {
    pauseAt(pauseStep);
    return stopNow();
  };
  const platform::ProgramResult result = platform::runProgram(request);
  if (!result.started) return fail(failure, Status::kPublishCannotStart, {words[0]});
  run = Run();
  run.exitCode = result.exitCode;
  run.timedOut = result.timedOut;
  run.out = result.out;
  if (result.timedOut) run.err = "(stopped after " + std::to_string(timeoutSeconds) + " seconds)\n";
  if (result.onTerminal) {
    progress().finish();
    run.err += output.kept();
  }
  run.err += result.err;
  return true;
}

// ---------------------------------------------------------------- the tree

struct TreeFile {
  std::string name;       // relative, "/"-separated
  std::string installed;  // SHA-256 of the installed form
};

// The name with its control characters and the bytes that are not UTF-8
// as \xNN, for a message.
std::string shownName(std::string_view name) {
  std::string shown;
  for (std::size_t at = 0; at < name.size();) {
    // The one length of 1 to 4 bytes that is a UTF-8 character here, if any.
    std::size_t length = 1;
    while (length <= 4 && at + length <= name.size() && !platform::isValidUtf8(name.substr(at, length))) {
      ++length;
    }
    const unsigned char byte = static_cast<unsigned char>(name[at]);
    if (length <= 4 && at + length <= name.size() && byte >= 0x20 && byte != 0x7F) {
      shown.append(name.substr(at, length));
      at += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
      shown += escaped;
      at += 1;
    }
  }
  return shown;
}

// Why a release cannot carry the file of this name (the version file, the
// archives, or a player's disk on Windows); ok when it can.
app::Report nameRefusal(const std::string& name) {
  if (name.find_first_of("\r\n\\") != std::string::npos) return {Status::kPublishNameLineBreak, {name}};
  if (name.size() > archive::kMaxMemberNameLength) {
    return {Status::kPublishNameTooLong, {name, std::to_string(archive::kMaxMemberNameLength)}};
  }
  if (name.front() == ' ' || name.back() == ' ') return {Status::kPublishNameBlankAtEnd, {name}};
  if (!platform::isValidUtf8(name)) return {Status::kPublishNameNotUtf8, {shownName(name)}};
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string component = name.substr(start, slash - start);
    const platform::NameFaults faults = platform::componentNameFaults(component);
    if (faults.controlCharacter) return {Status::kPublishNameControlCharacter, {shownName(name)}};
    if (faults.colon || faults.windowsCharacter) return {Status::kPublishNameWindowsCharacter, {name}};
    if (faults.trailingDotOrBlank) return {Status::kPublishNameTrailingDotOrBlank, {name, component}};
    if (faults.deviceName) return {Status::kPublishNameDevice, {name, component}};
    start = slash + 1;
  }
  return {};
}

// The names of the listing that are one file or directory on Windows, where
// names that differ only by case are one: each with the name it meets there.
std::vector<app::Report> caseCollisions(const std::vector<builder::TreeFile>& files) {
  std::map<std::string, std::string> seen;  // key -> the first name of a file or directory with it
  std::set<std::string> reported;
  std::vector<app::Report> found;
  const auto meet = [&](const std::string& name) {
    const auto [first, isNew] = seen.emplace(platform::windowsCaseKey(name), name);
    if (!isNew && first->second != name && reported.insert(name).second) {
      found.push_back({Status::kPublishNameCaseCollision, {name, first->second}});
    }
  };
  for (const builder::TreeFile& file : files) {
    for (std::size_t slash = file.name.find('/'); slash != std::string::npos;
         slash = file.name.find('/', slash + 1)) {
      meet(file.name.substr(0, slash));
    }
    meet(file.name);
  }
  return found;
}

// The files of the tree as the release builder takes them (builder/source_tree).
// Refuses names the version file or the archives cannot carry, and names
// that Windows cannot hold or sees as one.
bool readTree(const fs::path& root, std::vector<TreeFile>& files, app::Report& failure,
              const archive::InstallPatterns& patterns) {
  if (!fs::is_directory(root)) return fail(failure, Status::kPublishTreeNotDirectory, {root.string()});
  std::string source = root.string();
  if (source.back() != '/') source += '/';
  // Listed first, so that the digesting can tell how far it has come.
  const builder::TreeListing listing = builder::listTree(source);
  if (!listing.complete) return fail(failure, Status::kPublishTreeUnlisted, {root.string()});
  files.clear();
  std::vector<std::string> refused;
  std::uintmax_t totalBytes = 0;
  for (const builder::TreeFile& entry : listing.files) totalBytes += entry.size;
  std::uintmax_t doneBytes = 0;
  for (const builder::TreeFile& entry : listing.files) {
    if (stopNow()) return false;
    progress().show("tree", [&](std::uint64_t elapsedMs) {
      char text[160];
      std::snprintf(text, sizeof text, "reading the tree: %zu/%zu files %.1f/%.1f MB, %llu:%02llu elapsed",
                    files.size(), listing.files.size(), double(doneBytes) / 1048576.0,
                    double(totalBytes) / 1048576.0, static_cast<unsigned long long>(elapsedMs / 60000),
                    static_cast<unsigned long long>(elapsedMs / 1000 % 60));
      return std::string(text);
    });
    doneBytes += entry.size;
    const app::Report why = nameRefusal(entry.name);
    if (!why.ok()) refused.push_back(why.text());
    const std::string digest =
        crypto::digestToHex(builder::installedFileDigest(entry.name, source + entry.name, nullptr, patterns));
    if (digest.size() != 64) return fail(failure, Status::kPublishCannotRead, {(root / entry.name).string()});
    files.push_back({entry.name, digest});
  }
  for (const app::Report& why : caseCollisions(listing.files)) refused.push_back(why.text());
  if (!refused.empty()) {
    std::string lines;
    for (const std::string& line : refused) lines += "\n  " + line;
    return fail(failure, Status::kPublishTreeNamesRefused, {lines});
  }
  if (files.empty()) return fail(failure, Status::kPublishTreeEmpty, {root.string()});
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
  return true;
}

// A hash list (builder::readHashList): name -> digest of the installed form.
// A syntax error ends the list there; the builder, which reads the same list,
// reports it.
bool readHashList(const fs::path& path, std::map<std::string, std::string>& list, app::Report& failure) {
  std::vector<builder::HashListEntry> entries;
  builder::Reports ignored;
  if (!builder::readHashList(path.string(), entries, ignored)) {
    return fail(failure, Status::kPublishCannotRead, {path.string()});
  }
  list.clear();
  for (const builder::HashListEntry& entry : entries) list[entry.name] = entry.digest;
  return true;
}

// Every file of a game directory but the updater's own logs and the
// `ownFiles` it keeps there (its high-water marks), with the SHA-256 of its
// bytes as they lie there (the installed form).
bool readGameDirectory(const fs::path& root, const std::set<std::string>& ownFiles,
                       std::map<std::string, std::string>& files, app::Report& failure) {
  files.clear();
  const builder::TreeListing listing = builder::listTree(root.string() + "/", "", builder::TreeEntries::all);
  if (!listing.complete) return fail(failure, Status::kPublishCannotRead, {root.string()});
  for (const builder::TreeFile& entry : listing.files) {
    if (kRunFiles.count(entry.name) != 0 || ownFiles.count(entry.name) != 0) continue;
    std::string bytes;
    if (!readText(root / entry.name, bytes, failure)) return false;
    files[entry.name] = sha256Hex(bytes);
  }
  return true;
}

// What differs between a game directory and the expected installed files;
// empty when they agree.
// Files in `leftBehind` may be there as well: the updater removes no files,
// so a file that left the release stays on a player's disk.
std::string compareFiles(const std::map<std::string, std::string>& got,
                         const std::map<std::string, std::string>& expected,
                         const std::set<std::string>& leftBehind = {}) {
  std::string report;
  for (const auto& [name, digest] : expected) {
    auto found = got.find(name);
    if (found == got.end()) {
      report += "\n  missing: " + name;
    } else if (found->second != digest) {
      report += "\n  differs: " + name;
    }
  }
  for (const auto& [name, digest] : got) {
    if (expected.count(name) == 0 && leftBehind.count(name) == 0) report += "\n  not in the release: " + name;
  }
  return report;
}

// ---------------------------------------------------------------- version files

// The plain text of a signed version file, decrypted with the public key text
// the way the updater does it; the text ends at its first 0 byte.
std::string decryptVersionFile(const std::string& encrypted, const std::string& publicKeyText) {
  crypto::PublicKey key;
  key.text = publicKeyText;
  std::u16string status;
  auto plain = crypto::decryptSignedData(
      encrypted.size(), reinterpret_cast<const std::uint8_t*>(encrypted.data()), key, status);
  return plain == nullptr ? std::string() : std::string(plain.get());
}

// Server path of the newest version file for an edition and endowment.
bool versionPath(const std::string& format, const std::string& edition, const std::string& endowment,
                 std::string& path, app::Report& failure) {
  path.clear();
  std::size_t used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 2, "%s") == 0 && used < 2) {
      path += used++ == 0 ? edition : endowment;
      ++i;
    } else {
      path += format[i];
    }
  }
  if (used != 2 || path.empty() || path[0] != '/') return fail(failure, Status::kPublishVersionPathFormat);
  return true;
}

struct PacketLine {
  std::string file;  // archive file name
  long long size = 0;
};

// Every line of a version text without its line end, and that line end
// ("\r\n", "\n" or none); `header` marks the header line of a packet block
// (from line 5 on, the first line after an empty one). False from `each`
// stops the walk and is returned.
bool forEachLine(
    const std::string& text,
    const std::function<bool(const std::string& line, const std::string& ending, bool header)>& each) {
  bool open = false;
  std::size_t at = 0;
  for (int index = 0; at < text.size(); ++index) {
    const std::size_t feed = text.find('\n', at);
    const std::size_t next = feed == std::string::npos ? text.size() : feed + 1;
    std::string line = text.substr(at, next - at);
    std::string ending;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      ending.insert(ending.begin(), line.back());
      line.pop_back();
    }
    const bool header = index >= 5 && !line.empty() && !open;
    if (index >= 5) open = !line.empty();
    if (!each(line, ending, header)) return false;
    at = next;
  }
  return true;
}

// The packets of a version text as the updater reads them.
std::vector<PacketLine> packetsOf(const std::string& versionText) {
  std::vector<PacketEntry> entries;
  readVersionText(versionText.c_str(), entries);
  std::vector<PacketLine> packets;
  for (const PacketEntry& entry : entries) {
    packets.push_back({entry.url.substr(entry.url.rfind('/') + 1), static_cast<long long>(entry.size)});
  }
  return packets;
}

// Where line `index` of a version text lies (binding::findVersionLine's
// line rules). False when the text has fewer lines.
bool findLine(const std::string& text, int index, std::size_t& offset, std::size_t& length) {
  std::string_view line;
  if (!binding::findVersionLine(text, index, offset, line)) return false;
  length = line.size();
  return true;
}

std::string lineOf(const std::string& text, int index) {
  std::size_t offset = 0, length = 0;
  return findLine(text, index, offset, length) ? text.substr(offset, length) : std::string();
}

bool replaceLine(std::string& text, int index, const std::string& content, app::Report& failure) {
  std::size_t offset = 0, length = 0;
  if (!findLine(text, index, offset, length)) {
    return fail(failure, Status::kPublishNoSuchLine, {std::to_string(index)});
  }
  text.replace(offset, length, content);
  return true;
}

// The value of the field "<key>=..." of a record line; empty when it has none.
std::string fieldOf(const std::string& line, const std::string& key) {
  for (std::string_view field : blankSeparatedTokens(line)) {
    if (field.substr(0, key.size() + 1) == key + "=") return std::string(field.substr(key.size() + 1));
  }
  return std::string();
}

// The text with line 4 made the binding record for `forName` (with `prev`
// and `expires` when not empty) and bound to the whole text.
bool bindTextFor(std::string& text, const std::string& forName, const std::string& prev,
                 const std::string& expires, app::Report& failure,
                 const archive::InstallPatterns& patterns = archive::InstallPatterns()) {
  if (!replaceLine(text, 4, binding::makeRecordLine(forName, prev, expires, patterns), failure)) return false;
  return binding::bindText(text) || fail(failure, Status::kPublishCannotBind);
}

// Whether --updater-digest and --updater-url make an updater line: 64
// lowercase hex digits and HOST[:PORT]/PATH.
bool updaterLineFits(const std::string& digest, const std::string& url) {
  return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos &&
         url.find('/') != std::string::npos && url.find_first_of(" \r\n") == std::string::npos;
}

// Whether a text is bound for `forName`: a valid record that names it and
// whose digest is the text's.
bool isBoundFor(const std::string& text, const std::string& forName) {
  binding::Record record;
  return binding::readRecord(lineOf(text, 4), record) == binding::RecordRead::Valid &&
         record.forName == forName && binding::boundDigest(text) == record.text;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Walks a chain (release 0 first) back from its newest file the way an
// updater running as `forName` accepts version files
// (binding::checkVersionText); stops on the first file it would refuse.
bool expectAccepted(const std::vector<std::string>& chain, const std::string& forName,
                    const std::string& what, app::Report& failure) {
  binding::Expectation expectation;
  expectation.forName = forName;
  expectation.now = nowSeconds();
  for (std::size_t n = chain.size(); n-- > 0;) {
    binding::Record record;
    bool bound = false;
    const std::u16string why = binding::checkVersionText(chain[n], expectation, record, bound);
    if (!why.empty()) {
      std::string reason;
      for (char16_t c : why) reason += c < 0x80 ? char(c) : '?';
      return fail(failure, Status::kPublishChainRefused, {what, forName, std::to_string(n), reason});
    }
    expectation.newest = false;
    expectation.prev = record.prev;
  }
  return true;
}

// ---------------------------------------------------------------- publishing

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

  std::string base() const { return edition + "." + endowment; }
  std::string plainName(int n) const { return "version." + base() + "." + std::to_string(n) + ".txt"; }
  std::string hashName(int n) const { return "hashes." + base() + "." + std::to_string(n) + ".txt"; }
  std::string checkBase() const { return checkEdition + "." + endowment; }
  std::string checkName(int n) const {
    return "version." + checkBase() + "." + std::to_string(n) + ".txt.enc";
  }
  fs::path inDocroot(const std::string& serverPath) const { return docroot / serverPath.substr(1); }

  // `flags`: the options that take no value.
  bool readOptions(int argc, char** argv, int first, const std::set<std::string>& known,
                   const std::set<std::string>& flags = {}) {
    for (int i = first; i < argc; ++i) {
      std::string word = argv[i];
      if (word.rfind("--", 0) == 0 && flags.count(word.substr(2)) != 0) {
        args.values[word.substr(2)] = "yes";
        continue;
      }
      if (word.rfind("--", 0) != 0 || i + 1 >= argc) return fail(Status::kPublishUnexpectedArgument, {word});
      args.values[word.substr(2)] = argv[++i];
    }
    for (const auto& [name, value] : args.values) {
      if (known.count(name) == 0 && flags.count(name) == 0)
        return fail(Status::kPublishUnknownOption, {name});
    }
    return true;
  }

  bool readKey() {
    std::string keyPath;
    if (!required("key", keyPath)) return false;
    if (!fs::exists(keyPath)) return fail(Status::kPublishKeyMissing, {keyPath});
    app::Report why;
    if (!readPrivateKey(keyPath, args.get("passphrase-file"), key, why)) {
      printReport(why);
      return fail(Status::kPublishKeyUnreadable, {keyPath});
    }
    publicText = publicKeyText(key);
    return publicText.size() == 200 || fail(Status::kPublishKeyUnfit);
  }

  bool readArguments(int argc, char** argv) {
    if (!readOptions(argc, argv, 1,
                     {"tree", "edition", "endowment", "key", "docroot", "packet-url", "workspace", "server",
                      "updater", "version-path-format", "language", "updater-digest", "updater-url",
                      "expires", "passphrase-file", "verify-limit", "plain", "exec", "verify-run"},
                     {"allow-empty", "dry-run"}) ||
        !required("tree", tree) || !required("edition", edition) || !required("endowment", endowment) ||
        !required("docroot", docroot) || !required("workspace", workspace) ||
        !required("packet-url", packetUrl)) {
      return false;
    }
    while (!packetUrl.empty() && packetUrl.back() == '/') packetUrl.pop_back();
    if (packetUrl.find("://") != std::string::npos) return fail(Status::kPublishPacketUrlScheme);
    const std::size_t slash = packetUrl.find('/');
    if (slash == std::string::npos || slash == 0) return fail(Status::kPublishPacketUrlParts);
    packetDirectory = packetUrl.substr(slash);
    // The updater asks its built-in host; test and demo builds take the port
    // from the environment, a release build has it built in as well.
    const std::string server = args.get("server", packetUrl.substr(0, slash));
    const std::size_t colon = server.rfind(':');
    serverPort = colon == std::string::npos ? "80" : server.substr(colon + 1);
    const std::string asked =
        std::string(settings::primaryHost) + ":" +
        (settings::allowPortOverride ? serverPort : std::to_string(settings::serverPort));
    serverAddress = asked;
    if (!args.get("server").empty() && args.get("server") != asked) {
      return fail(Status::kPublishServerMismatch, {asked, args.get("server")});
    }
    versionFormat = args.get("version-path-format", "/qm24/versions/version.%s.%s.txt.bin");
    language = args.get("language", "en");
    expires = args.get("expires");
    if (!expires.empty()) {
      std::int64_t at = 0;
      if (!binding::parseUtcDate(expires, at)) return fail(Status::kPublishExpiresNoDate, {expires});
      if (at <= nowSeconds()) return fail(Status::kPublishExpiresPassed, {expires});
    }
    if (!fs::is_directory(docroot)) return fail(Status::kPublishDocrootNotDirectory, {docroot.string()});
    // Found now rather than after the build.
    const fs::path probe =
        docroot / (".updater-publish." + std::to_string(platform::currentProcessId()) + ".probe");
    if (!platform::writeWholeFile(probe.string(), "")) {
      return fail(Status::kPublishDocrootNotWritable, {docroot.string(), "no file can be created there"});
    }
    std::error_code ignored;
    fs::remove(probe, ignored);
    allowEmpty = !args.get("allow-empty").empty();
    dryRun = !args.get("dry-run").empty();
    const std::string limit = args.get("verify-limit");
    if (!limit.empty()) {
      if (limit.size() > 7 || limit.find_first_not_of("0123456789") != std::string::npos ||
          std::atoi(limit.c_str()) < 1) {
        return fail(Status::kPublishVerifyLimit, {limit});
      }
      verifyLimit = std::atoi(limit.c_str());
    }
    return readInstallOptions() && findUpdater() && readKey();
  }

  // --updater, else the updater beside the tool, else the one of the build
  // that made the tool.
  bool findUpdater() {
    updater = args.get("updater");
    if (updater.empty()) updater = fs::canonical("/proc/self/exe").parent_path() / "updater";
    if (!fs::exists(updater) && *kBuiltUpdater != 0) updater = kBuiltUpdater;
    if (!fs::exists(updater)) {
      updater = fs::canonical("/proc/self/exe").parent_path().parent_path() / "shell" / "updater";
    }
    if (!fs::exists(updater)) return fail(Status::kPublishUpdaterNotFound);
    updater = fs::absolute(updater);
    return true;
  }

  // --plain, --exec (else the workspace's newest release's) and --verify-run.
  bool readInstallOptions() {
    int newest = -1;
    while (fs::exists(workspace / plainName(newest + 1))) ++newest;
    if (newest >= 0) {
      std::string text;
      binding::Record record;
      if (!readText(workspace / plainName(newest), text, failure)) return false;
      if (binding::readRecord(lineOf(text, 4), record) == binding::RecordRead::Valid) {
        previousPatterns = record.patterns;
        patterns = record.patterns;
      }
    }
    if (args.values.count("plain") != 0 && !archive::readPatternList(args.get("plain"), patterns.plain)) {
      return fail(Status::kPublishPatternsUnfit, {"plain", args.get("plain")});
    }
    if (args.values.count("exec") != 0 && !archive::readPatternList(args.get("exec"), patterns.executable)) {
      return fail(Status::kPublishPatternsUnfit, {"exec", args.get("exec")});
    }
    const std::string command = args.get("verify-run");
    verifyRun.clear();
    for (std::size_t at = 0; at < command.size();) {
      const std::size_t end = std::min(command.find(' ', at), command.size());
      if (end > at) verifyRun.push_back(command.substr(at, end - at));
      at = end + 1;
    }
    if (args.values.count("verify-run") != 0 &&
        (verifyRun.empty() || !engine::isSafeGamePath(verifyRun[0]))) {
      return fail(Status::kPublishVerifyRunUnfit, {command});
    }
    return true;
  }

  // The previous release from the workspace, checked against what the
  // document root serves.
  bool findPrevious() {
    fs::create_directories(workspace);
    int previous = -1;
    while (fs::exists(workspace / plainName(previous + 1)) &&
           fs::exists(workspace / hashName(previous + 1))) {
      ++previous;
    }
    number = previous + 1;
    tag = "R" + std::to_string(number);
    checkEdition = edition + ".check-" + tag;
    std::string newestPath;
    if (!versionPath(versionFormat, edition, endowment, newestPath, failure)) return false;
    const fs::path newest = inDocroot(newestPath);
    if (previous < 0) {
      if (fs::exists(newest)) {
        return fail(Status::kPublishServedWithoutWorkspace, {newest.string(), workspace.string(), base()});
      }
      const std::string digest = args.get("updater-digest");
      const std::string url = args.get("updater-url");
      if (!updaterLineFits(digest, url)) {
        return fail(Status::kPublishFirstReleaseUpdater, {base()});
      }
      return writeText(workspace / ("template." + base() + ".txt"),
                       "MagicVersionFile\r\n" + digest + " " + url + "\r\n", failure);
    }
    const bool digestGiven = args.values.count("updater-digest") != 0;
    if (digestGiven || args.values.count("updater-url") != 0) {
      const std::string digest = args.get("updater-digest");
      const std::string url = args.get("updater-url");
      if (!digestGiven || args.values.count("updater-url") == 0 || !updaterLineFits(digest, url)) {
        return fail(Status::kPublishUpdaterRenewal, {std::to_string(number), std::to_string(previous)});
      }
      renewedUpdaterLine = digest + " " + url;
    }
    if (!fs::exists(newest)) {
      return fail(Status::kPublishWorkspaceWithoutServed,
                  {std::to_string(previous), base(), newest.string()});
    }
    std::string servedSigned, kept;
    if (!readText(newest, servedSigned, failure)) return false;
    const std::string served = decryptVersionFile(servedSigned, publicText);
    if (!readText(workspace / plainName(previous), kept, failure)) return false;
    if (served.rfind("MagicVersionFile\r\n", 0) != 0)
      return fail(Status::kPublishServedOtherKey, {newest.string()});
    if (served != kept) {
      return fail(Status::kPublishServedOtherRelease,
                  {newest.string(), std::to_string(previous), workspace.string()});
    }
    if (!isBoundFor(kept, base()))
      return fail(Status::kPublishServedUnbound, {std::to_string(previous), base()});
    previousDigest = binding::textDigest(kept);
    if (renewedUpdaterLine == lineOf(kept, 1)) renewedUpdaterLine.clear();
    const fs::path older = newest.parent_path() / (plainName(previous) + ".enc");
    if (!fs::exists(older))
      return fail(Status::kPublishOlderMissing, {older.string(), std::to_string(number)});
    for (const PacketLine& packet : packetsOf(kept)) {
      const fs::path archive = inDocroot(packetDirectory) / packet.file;
      if (!fs::exists(archive) || (long long)fs::file_size(archive) != packet.size) {
        return fail(Status::kPublishArchiveMissing,
                    {archive.string(), std::to_string(previous), std::to_string(packet.size)});
      }
    }
    return true;
  }

  fs::path staging() const { return workspace / ("staging." + base() + "." + tag); }

  // Release mode of the executable in the staging directory. It ends with
  // exit code 4 whatever happened, so the files and standard error tell.
  bool build() {
    journal = {"release " + std::to_string(number), "staging " + staging().string()};
    if (!writeLock()) return false;
    std::error_code error;
    fs::remove_all(staging(), error);
    fs::create_directories(staging() / "archives");
    std::string oldVersion = "template." + base() + ".txt";
    std::string oldHashes;
    if (number > 0) {
      oldVersion = plainName(number - 1);
      oldHashes = hashName(number - 1);
      fs::copy_file(workspace / oldHashes, staging() / oldHashes);
    }
    fs::copy_file(workspace / oldVersion, staging() / oldVersion);
    stagedPreviousDigest = previousDigest;
    if (!renewedUpdaterLine.empty()) {
      // The builder takes the updater line from the previous text; the
      // release's `prev` stays the digest of that text as it was published.
      std::string previousText;
      if (!readText(staging() / oldVersion, previousText, failure) ||
          !replaceLine(previousText, 1, renewedUpdaterLine, failure) ||
          !writeText(staging() / oldVersion, previousText, failure)) {
        return false;
      }
      stagedPreviousDigest = binding::textDigest(previousText);
    }
    std::string source = tree.string();
    if (source.back() != '/') source += '/';
    std::vector<std::string> words = {updater.string(), "-language",
                                      language,         "-edition",
                                      edition,          "-endowment",
                                      endowment,        "-release",
                                      "-old_version",   oldVersion,
                                      "-old_hashes",    oldHashes,
                                      "-new_version",   plainName(number),
                                      "-new_hashes",    hashName(number),
                                      "-source",        source,
                                      "-target",        (staging() / "archives").string() + "/",
                                      "-tag",           tag,
                                      "-url",           packetUrl};
    if (!expires.empty()) words.insert(words.end(), {"-expires", expires});
    if (!patterns.plain.empty())
      words.insert(words.end(), {"-plain", archive::patternListText(patterns.plain)});
    if (!patterns.executable.empty()) {
      words.insert(words.end(), {"-exec", archive::patternListText(patterns.executable)});
    }
    Run run;
    std::string text;
    if (!runProgram(words, staging(), {}, run, failure, 600 * 24, true, "build") ||
        !readIfExists(staging() / plainName(number), text, failure)) {
      return false;
    }
    if (run.exitCode != 4 || !run.err.empty() || !run.out.empty() ||
        text.rfind("MagicVersionFile\r\n", 0) != 0 || !fs::exists(staging() / hashName(number)) ||
        !fs::exists(staging() / "archives" / (tag + "_patch.gar"))) {
      return fail(Status::kPublishBuildFailed,
                  {std::to_string(number), std::to_string(run.exitCode), run.err + run.out});
    }
    return true;
  }

  // Line 4 of the built text becomes the release's binding record. A record
  // the builder wrote itself must name the same edition, previous text and
  // expiry.
  bool bindRelease() {
    const fs::path file = staging() / plainName(number);
    std::string built;
    if (!readText(file, built, failure)) return false;
    const std::string line = lineOf(built, 4);
    binding::Record record;
    const binding::RecordRead read = binding::readRecord(line, record);
    std::int64_t expiresAt = 0;
    const bool hasExpires = !expires.empty() && binding::parseUtcDate(expires, expiresAt);
    if (read == binding::RecordRead::Malformed ||
        (read == binding::RecordRead::Valid &&
         (record.forName != base() || (number > 0 && record.prev != stagedPreviousDigest) ||
          record.hasExpires != hasExpires || record.expiresAt != expiresAt))) {
      return fail(Status::kPublishBuilderRecord,
                  {line, std::to_string(number), base(),
                   number > 0 ? " and release " + std::to_string(number - 1) : std::string(),
                   expires.empty() ? std::string() : " with --expires " + expires});
    }
    if (read == binding::RecordRead::Valid && !(record.patterns == patterns)) {
      return fail(Status::kPublishPatternsDiffer,
                  {std::to_string(number), archive::patternListText(patterns.plain),
                   archive::patternListText(patterns.executable), line});
    }
    std::string bound = built;
    return bindTextFor(bound, base(), previousDigest, expires, failure, patterns) &&
           writeText(file, bound, failure);
  }

  // The signed form of a version text, decrypted again as the updater does
  // it and compared.
  bool signText(const std::string& text, std::string& signedText) {
    app::Report why;
    if (!encryptVersionFile(key, text, signedText, why)) {
      printReport(why);
      return fail(Status::kPublishSigningFailed);
    }
    const std::string back = decryptVersionFile(signedText, publicText);
    if (back != text) {
      return fail(Status::kPublishSignedCopyDiffers,
                  {std::to_string(back.size()), std::to_string(text.size())});
    }
    return true;
  }

  // The check chain (step 3): for each release 0 to the new one, its text
  // with the record naming the check edition, line 3 the check copy before
  // it and `prev` that copy's digest; bound and signed.
  bool checkChain(const std::string& newestText, std::vector<std::string>& texts) {
    texts.clear();
    std::string prev;
    for (int n = 0; n <= number; ++n) {
      std::string text = newestText;
      if (n < number && !readText(workspace / plainName(n), text, failure)) return false;
      if (n > 0 && !replaceLine(text, 3, checkName(n - 1), failure)) return false;
      binding::Record own;
      binding::readRecord(lineOf(text, 4), own);
      if (!bindTextFor(text, checkBase(), prev, fieldOf(lineOf(text, 4), "expires"), failure, own.patterns))
        return false;
      prev = binding::textDigest(text);
      texts.push_back(text);
    }
    return true;
  }

  // Signs the new version file and reads it back as the updater will.
  bool sign() {
    std::string text, signedText;
    if (!readText(staging() / plainName(number), text, failure)) return false;
    app::Report why;
    if (!encryptVersionFile(key, text, signedText, why)) {
      printReport(why);
      return fail(Status::kPublishSigningReleaseFailed);
    }
    if (!writeText(staging() / (plainName(number) + ".enc"), signedText, failure)) return false;
    const std::string back = decryptVersionFile(signedText, publicText);
    const fs::path empty = staging() / "empty";
    fs::create_directories(empty);
    const VersionRecord record = parseVersionText(back.c_str(), empty.string() + "/");
    const std::string previous = number == 0 ? "" : plainName(number - 1) + ".enc";
    if (back != text || record.failed || record.updateNumber != number ||
        record.previousVersionName != previous) {
      return fail(Status::kPublishSignedReadBack,
                  {std::to_string(number), std::to_string(back.size()), std::to_string(text.size())});
    }
    // The updater that line 1 names: a player whose updater differs fetches
    // it, so a served file with another digest would be fetched again and
    // again.
    const std::size_t slash = record.updaterUrl.find('/');
    if (slash != std::string::npos) {
      const fs::path served = inDocroot(record.updaterUrl.substr(slash));
      if (!fs::exists(served)) {
        notes.push_back("the updater " + record.updaterUrl + " is not in the document root (" +
                        served.string() + "); players whose updater differs cannot fetch it");
      } else {
        std::string bytes;
        if (!readText(served, bytes, failure)) return false;
        if (sha256Hex(bytes) != record.updaterDigest) {
          return fail(Status::kPublishServedUpdaterDigest, {served.string(), record.updaterDigest});
        }
      }
    }
    return true;
  }

  bool place(const fs::path& from, const fs::path& to) {
    if (fs::exists(to)) return fail(Status::kPublishDocrootHolds, {to.string(), workspace.string()});
    journal.push_back("placed " + to.string());
    if (!writeLock() || !placeFile(from, to, failure)) return false;
    placedInDocroot.push_back(to);
    return true;
  }

  void undo() {
    std::error_code error;
    for (auto it = placedInDocroot.rbegin(); it != placedInDocroot.rend(); ++it) {
      if (fs::remove(*it, error)) ++removedFromDocroot;
    }
    placedInDocroot.clear();
  }

  // ------------------------------------------------------------ the lock

  fs::path lockPath() const { return workspace / ("publish." + base() + ".lock"); }

  bool writeLock() {
    if (!locked) return true;
    std::string text = "pid " + std::to_string(platform::currentProcessId()) + "\n";
    for (const std::string& line : journal) text += line + "\n";
    return writeText(lockPath(), text, failure);
  }

  void releaseLock() {
    if (!locked) return;
    std::error_code error;
    fs::remove(lockPath(), error);
    locked = false;
  }

  // Whether the served newest version file is release `release`: a killed
  // run whose release went live left its archives in use.
  bool servesRelease(const std::string& release) {
    std::string newestPath, served;
    if (!versionPath(versionFormat, edition, endowment, newestPath, failure)) return false;
    if (!platform::readWholeFile(inDocroot(newestPath).string(), served)) return false;
    return lineOf(decryptVersionFile(served, publicText), 2) == release;
  }

  // Refuses while another publish of E.W runs; the lock of a run that is
  // gone (killed) is taken over after what that run left is removed.
  bool takeLock() {
    fs::create_directories(workspace);
    std::string text;
    if (!readIfExists(lockPath(), text, failure)) return false;
    if (!text.empty()) {
      const long long pid = text.rfind("pid ", 0) == 0 ? std::atoll(text.c_str() + 4) : 0;
      if (pid != platform::currentProcessId() && platform::processIsRunning(pid)) {
        return fail(Status::kPublishLockHeld, {base(), std::to_string(pid), lockPath().string()});
      }
      std::vector<std::string> lines;
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t feed = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, feed - at));
        at = feed + 1;
      }
      bool live = false;
      for (const std::string& line : lines) {
        if (line.rfind("release ", 0) == 0) live = servesRelease(line.substr(8));
      }
      int removed = 0, putBack = 0;
      std::string stagingLeft;
      std::error_code error;
      for (const std::string& line : lines) {
        if (line.rfind("placed ", 0) == 0) {
          const fs::path path = line.substr(7);
          // Once its release went live only the check copies were its own.
          if (live && path.filename().string().find(".check-") == std::string::npos) continue;
          if (fs::remove(path, error)) ++removed;
          fs::remove(path.parent_path() / ("." + path.filename().string() + ".publishing"), error);
        } else if (line.rfind("moved ", 0) == 0 && line.find('\t') != std::string::npos) {
          // A prune's archive set aside: back to its place.
          const std::size_t tab = line.find('\t');
          const fs::path aside = line.substr(6, tab - 6);
          if (fs::exists(aside, error)) {
            fs::rename(aside, line.substr(tab + 1), error);
            ++putBack;
          }
          fs::remove(aside.parent_path(), error);  // once empty
        } else if (line.rfind("staging ", 0) == 0 && fs::exists(line.substr(8), error)) {
          stagingLeft = line.substr(8);
          fs::remove_all(stagingLeft, error);
        }
      }
      std::printf(
          "updater-publish: an earlier publish of %s (process %lld) did not finish and is gone: "
          "removed the %d files it put in the document root%s\n",
          base().c_str(), pid, removed,
          stagingLeft.empty() ? "" : (" and its staging directory " + stagingLeft).c_str());
      if (putBack > 0)
        std::printf("updater-publish: put back the %d archives it had set aside to prune\n", putBack);
      std::fflush(stdout);
    }
    locked = true;
    return writeLock();
  }

  // Sets the step an interruption names; false when an interruption stops
  // the work here.
  bool checkpoint(const std::string& step, const char* pauseKey) {
    runState().step = step;
    pauseAt(pauseKey);
    return !stopNow();
  }

  // The seconds a verification run of the updater may take: --verify-limit,
  // else 120 s and 1 s for every 10 MiB of the release's archives.
  int verifySeconds() const {
    return verifyLimit > 0 ? verifyLimit : 120 + int(releaseBytes / (10LL * 1024 * 1024));
  }

  bool runUpdater(const fs::path& game, const std::string& asEdition, bool check, Run& run) {
    progress().step("verifying: " + std::string(check ? "a check run" : "an update run") + " in " +
                    game.filename().string() + " as " + asEdition);
    std::vector<std::string> words = {updater.string(), "-language",  language,  "-edition",
                                      asEdition,        "-endowment", endowment, "-nohash"};
    if (check) {
      words.push_back("-check");
    } else {
      words.insert(words.end(), {"-execute", "/bin/true"});
    }
    return runProgram(words, game, {{"UPDATER_SERVER_PORT", serverPort}}, run, failure, verifySeconds(),
                      false, "verify");
  }

  // Why a verification run of the updater failed, when its output and
  // updater.log tell more than the files it left: its time limit, the
  // updater's instance lock held by another updater, or a key other than
  // the one the updater was built with. False with the failure then.
  bool explainFailedRun(const fs::path& game, const Run& run, const std::string& what) {
    if (run.timedOut) {
      return fail(Status::kPublishStepTimedOut, {"the updater's run in " + game.string() + " (" + what + ")",
                                                 std::to_string(verifySeconds())});
    }
    std::string log;
    platform::readWholeFile((game / "updater.log").string(), log);
    if ((run.out + run.err + log).find("Another engine::Updater is still running") != std::string::npos) {
      std::string name;
      for (const char16_t* c = settings::mutexName; *c != 0; ++c) name += *c < 0x80 ? char(*c) : '?';
      return fail(Status::kPublishUpdaterInstanceHeld, {game.string(), name});
    }
    const std::string built = updaterKeyText();
    if (!built.empty() && built != publicText) {
      return fail(Status::kPublishKeyMismatch,
                  {updater.string(), fingerprint(built), fingerprint(publicText)});
    }
    return true;
  }

  // The public key text built into the updater executable (200 Base64
  // characters of an "ssh-rsa" key); empty when it cannot be found.
  std::string updaterKeyText() const {
    std::string bytes;
    if (!platform::readWholeFile(updater.string(), bytes)) return std::string();
    static const std::string kStart = "AAAAB3NzaC1yc2E";  // "ssh-rsa" in Base64
    for (std::size_t at = bytes.find(kStart); at != std::string::npos; at = bytes.find(kStart, at + 1)) {
      if (at + 200 > bytes.size()) break;
      const std::string candidate = bytes.substr(at, 200);
      const bool base64 =
          candidate.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
          std::string::npos;
      const bool ends = at + 200 == bytes.size() || bytes[at + 200] == '\0';
      if (base64 && ends) return candidate;
    }
    return std::string();
  }

  // The short form of a key: the first 16 hex digits of the SHA-256 of its text.
  static std::string fingerprint(const std::string& keyText) {
    return "SHA256:" + sha256Hex(keyText).substr(0, 16);
  }

  // Brings `game` to the release that `asEdition` serves; stops unless every
  // file then equals `expected`.
  bool update(const fs::path& game, const std::string& asEdition,
              const std::map<std::string, std::string>& expected, const std::string& what,
              const std::set<std::string>& leftBehind = {}) {
    Run run;
    if (!runUpdater(game, asEdition, false, run)) return false;
    const std::set<std::string> marks = {shell::markFileName(edition, endowment),
                                         shell::markFileName(checkEdition, endowment)};
    std::map<std::string, std::string> got;
    if (!readGameDirectory(game, marks, got, failure)) return false;
    const std::string differences = compareFiles(got, expected, leftBehind);
    if (run.out.find("set versionhash ") == std::string::npos || !differences.empty()) {
      if (!explainFailedRun(game, run, what)) return false;
      std::string log;
      if (!readIfExists(game / "updater.log", log, failure)) return false;
      return fail(Status::kPublishUpdateUnverified,
                  {what, game.string(), differences, run.err + run.out + log});
    }
    return true;
  }

  std::string md5Hex(const std::string& text) {
    std::uint8_t digest[16];
    crypto::md5OfBuffer(text.data(), text.size(), digest);
    return crypto::bytesToHex(digest, 16);
  }

  // --verify-run in a directory the updater brought to the new release: the
  // program of the tree must run and exit 0.
  bool runVerifyCommand(const fs::path& game) {
    if (verifyRun.empty()) return true;
    std::string command;
    for (const std::string& word : verifyRun) command += (command.empty() ? "" : " ") + word;
    progress().step("verifying: " + command + " in " + game.filename().string());
    std::vector<std::string> words = verifyRun;
    words[0] = (game / verifyRun[0]).string();
    Run run;
    app::Report notStarted;
    std::string outcome;
    if (!runProgram(words, game, {}, run, notStarted)) {
      outcome = "could not be started";
    } else if (run.err.rfind("(stopped after ", 0) == 0) {
      outcome = "did not end within the verification's limit";
    } else if (run.exitCode != 0) {
      outcome = "exited with " + std::to_string(run.exitCode);
    } else {
      return true;
    }
    // Its first ten lines.
    const std::string output = run.out + run.err;
    std::size_t at = 0;
    for (int n = 0; n < 10 && at < output.size(); ++n)
      at = std::min(output.find('\n', at), output.size()) + 1;
    return fail(Status::kPublishVerifyRunFailed,
                {command, game.string(), outcome, output.substr(0, std::min(at, output.size()))});
  }

  // `text`: the newest version text that `asEdition` is served.
  bool checkUpToDate(const fs::path& game, const std::string& asEdition, const std::string& text) {
    Run run;
    if (!runUpdater(game, asEdition, true, run)) return false;
    if (run.exitCode != 0 || run.out.find(md5Hex(text)) == std::string::npos) {
      if (!explainFailedRun(game, run, "a check run")) return false;
      return fail(Status::kPublishCheckUnverified,
                  {game.string(), std::to_string(number), std::to_string(run.exitCode), run.err + run.out});
    }
    return true;
  }

  // Steps 3 and 4: the archives and the check chain in the document root,
  // the runs of the real updater, and the new release's ".enc" beside the
  // version file. What it placed stays for the caller to undo on failure.
  bool placeAndVerify(const std::string& text, const std::map<std::string, std::string>& expected,
                      const std::vector<PacketLine>& packets, const fs::path& newest,
                      const fs::path& checkFile, const fs::path& archiveDirectory) {
    for (const PacketLine& packet : packets) {
      if (!place(staging() / "archives" / packet.file, archiveDirectory / packet.file)) return false;
    }
    if (!checkpoint("placing the check chain", "place")) return false;
    std::vector<std::string> chain(static_cast<std::size_t>(number));
    for (int n = 0; n < number; ++n) {
      if (!readText(workspace / plainName(n), chain[std::size_t(n)], failure)) return false;
    }
    chain.push_back(text);
    std::vector<std::string> checkTexts;
    if (!expectAccepted(chain, base(), "the bound chain of release " + std::to_string(number), failure) ||
        !checkChain(text, checkTexts) ||
        !expectAccepted(checkTexts, checkBase(), "the check chain", failure)) {
      return false;
    }
    for (int n = 0; n <= number; ++n) {
      const fs::path signedCopy = staging() / ("check." + std::to_string(n) + ".enc");
      std::string signedText;
      if (!signText(checkTexts[std::size_t(n)], signedText) || !writeText(signedCopy, signedText, failure)) {
        return false;
      }
      const fs::path checkCopy = n < number ? newest.parent_path() / checkName(n) : checkFile;
      if (!place(signedCopy, checkCopy)) return false;
      checkCopies.push_back(checkCopy);
    }

    const fs::path scratch = staging() / "verify";
    if (!checkpoint("verifying with the updater", "")) return false;
    if (number > 0) {
      fs::create_directories(scratch / "previous");
      std::map<std::string, std::string> old;
      if (!readHashList(workspace / hashName(number - 1), old, failure)) return false;
      std::set<std::string> gone;
      for (const auto& [name, digest] : old) {
        if (expected.count(name) == 0) gone.insert(name);
      }
      if (!update(scratch / "previous", edition, old,
                  "an empty directory to the served release " + std::to_string(number - 1)) ||
          !update(scratch / "previous", checkEdition, expected,
                  "a directory at release " + std::to_string(number - 1), gone)) {
        return false;
      }
      std::string log;
      if (!readIfExists(scratch / "previous" / "updater.log", log, failure)) return false;
      if (log.find("_install_") != std::string::npos) {
        return fail(Status::kPublishNotPatchAlone,
                    {std::to_string(number - 1), (scratch / "previous").string()});
      }
    }
    fs::create_directories(scratch / "empty");
    return update(scratch / "empty", checkEdition, expected, "an empty directory") &&
           runVerifyCommand(scratch / "empty") &&
           checkUpToDate(scratch / "empty", checkEdition, checkTexts.back()) &&
           place(staging() / (plainName(number) + ".enc"),
                 newest.parent_path() / (plainName(number) + ".enc"));
  }

  // The plain text of every release in the workspace, oldest first; a
  // workspace without release 0 is refused.
  bool readWorkspaceChain(std::vector<std::string>& plain) {
    while (fs::exists(workspace / plainName(int(plain.size())))) {
      std::string text;
      if (!readText(workspace / plainName(int(plain.size())), text, failure)) return false;
      plain.push_back(text);
    }
    if (plain.empty())
      return fail(Status::kPublishUpgradeNoChain, {workspace.string(), base(), plainName(0)});
    return true;
  }

  // The publication with its lock; an interruption before the release is
  // live takes away what this run put in the document root and its staging
  // directory, and ends with exit code 130.
  int publish(int argc, char** argv) {
    platform::recordInterrupts();
    const int code = publishRelease(argc, argv);
    if (code != 0 && stopNow()) {
      undo();
      std::error_code error;
      std::string stagingLeft = "(none yet)";
      if (!tag.empty() && fs::exists(staging(), error)) {
        stagingLeft = staging().string();
        fs::remove_all(staging(), error);
      }
      failure = app::Report{Status::kPublishInterrupted,
                            {runState().step, std::to_string(removedFromDocroot), stagingLeft}};
      releaseLock();
      return 130;
    }
    releaseLock();
    return code;
  }

  // An unchanged tree is no release, unless --allow-empty asks for one.
  bool refuseUnchanged(const std::vector<TreeFile>& files) {
    if (number == 0 || allowEmpty || !renewedUpdaterLine.empty()) return true;
    std::map<std::string, std::string> old, now;
    if (!readHashList(workspace / hashName(number - 1), old, failure)) return false;
    for (const TreeFile& file : files) now[file.name] = file.installed;
    if (old != now) return true;
    exitCode = 3;
    return fail(Status::kPublishUnchanged, {std::to_string(number - 1), std::to_string(number)});
  }

  int publishRelease(int argc, char** argv) {
    std::vector<TreeFile> files;
    std::string text;
    if (!readArguments(argc, argv) || !checkpoint("reading the tree", "tree") ||
        !readTree(tree, files, failure, patterns) || !takeLock() || !findPrevious() ||
        !refuseUnchanged(files) || !checkpoint("building", "build") || !build() || !bindRelease() ||
        !checkpoint("signing", "sign") || !sign() ||
        !readText(staging() / plainName(number), text, failure)) {
      return exitCode;
    }

    std::map<std::string, std::string> expected;
    for (const TreeFile& file : files) expected[file.name] = file.installed;
    std::map<std::string, std::string> hashes;
    if (!readHashList(staging() / hashName(number), hashes, failure)) return 1;
    if (hashes != expected) {
      fail(Status::kPublishHashListDiffers,
           {(staging() / hashName(number)).string(), compareFiles(hashes, expected)});
      return 1;
    }

    std::string newestPath, checkPath;
    if (!versionPath(versionFormat, edition, endowment, newestPath, failure) ||
        !versionPath(versionFormat, checkEdition, endowment, checkPath, failure)) {
      return 1;
    }
    const fs::path newest = inDocroot(newestPath);
    const fs::path checkFile = inDocroot(checkPath);
    const fs::path archiveDirectory = inDocroot(packetDirectory);
    if (checkFile.parent_path() != newest.parent_path()) {
      fail(Status::kPublishCheckNameApart);
      return 1;
    }
    const std::vector<PacketLine> packets = packetsOf(text);
    for (const PacketLine& packet : packets) releaseBytes += packet.size;
    if (!placeAndVerify(text, expected, packets, newest, checkFile, archiveDirectory)) {
      undo();
      return 1;
    }
    if (dryRun) {
      // What the verification placed (the new archives and the check chain,
      // under names no served version file mentions) goes again; the served
      // files and the workspace's releases were never touched.
      undo();
      progress().finish();
      std::printf(
          "dry run: release %d (tag %s) of %s built and verified by %s from %s; nothing was published "
          "and the document root is as it was\n",
          number, tag.c_str(), base().c_str(), updater.filename().c_str(), serverAddress.c_str());
      std::printf("a new installation would download %lld bytes\n", releaseBytes);
      std::error_code error;
      fs::remove_all(staging(), error);
      return 0;
    }
    // The new release goes live here; an interruption from now on waits.
    runState().live = true;
    std::error_code error;
    for (const fs::path& checkCopy : checkCopies) fs::remove(checkCopy, error);
    if (!placeFile(staging() / (plainName(number) + ".enc"), newest, failure) ||
        !placeFile(staging() / plainName(number), workspace / plainName(number), failure) ||
        !placeFile(staging() / hashName(number), workspace / hashName(number), failure) ||
        !checkUpToDate(staging() / "verify" / "empty", edition, text)) {
      return 1;
    }

    for (const PacketLine& packet : packets) wentWhere.push_back((archiveDirectory / packet.file).string());
    wentWhere.push_back((newest.parent_path() / (plainName(number) + ".enc")).string());
    wentWhere.push_back(newest.string() + "  (newest, written last)");
    progress().finish();
    notePatternChange();
    if (!summary(files, packets, archiveDirectory)) return 1;
    fs::remove_all(staging(), error);
    return 0;
  }

  // A player more than one release behind brings the game forward patch by
  // patch, every patch installed in the form the newest release's patterns
  // give; a patch digested when its files had another form is refused
  // there. Names the older patches that now hold such files, and tells when
  // the executable patterns change.
  // The release is live by then: a text that cannot be read is passed over.
  void notePatternChange() {
    if (number < 1 || patterns == previousPatterns) return;
    // The updater installs what differs by digest; the bit alone changes none.
    if (patterns.executable != previousPatterns.executable) {
      notes.push_back(
          "the executable patterns changed: a file whose bit they change gets it on players' "
          "disks only when its content or form changes too, or in a new installation");
    }
    const fs::path empty = staging() / "empty";
    std::string releases, example;
    for (int n = 1; n < number; ++n) {
      std::string text;
      app::Report unread;
      if (!readText(workspace / plainName(n), text, unread)) continue;
      binding::Record record;
      binding::readRecord(lineOf(text, 4), record);
      VersionRecord parsed = parseVersionText(text.c_str(), empty.string() + "/");
      parsed.neededPackets.insert(parsed.neededPackets.end(), parsed.presentPackets.begin(),
                                  parsed.presentPackets.end());
      for (const PacketEntry& packet : parsed.neededPackets) {
        if (packet.index != 0) continue;
        for (const std::string& file : packet.files) {
          const archive::FileForm then = archive::installedFormOf(record.patterns, file);
          if (then.plain == archive::installedFormOf(patterns, file).plain) continue;
          releases += (releases.empty() ? "" : ", ") + std::to_string(n);
          if (example.empty()) example = file;
          break;
        }
      }
    }
    if (!releases.empty()) {
      notes.push_back("the install patterns changed: the patches of release " + releases + " hold files (" +
                      example + ") the new patterns install in another form; a player at a release before " +
                      "such a patch cannot update patch by patch (the updater refuses it) and needs a new "
                      "installation");
    }
  }

  // ------------------------------------------------------------ upgrade

  // A packet header line with its archive's size (3rd token) and SHA-256
  // (4th) from the archive in the document root; present tokens must agree
  // with it. `added` counts the lines that gained a token.
  bool packetHeaderWithTokens(const std::string& line, int release, int& added, std::string& rebuilt) {
    std::vector<std::string> tokens;
    for (std::string_view token : blankSeparatedTokens(line)) tokens.emplace_back(token);
    const std::string where = "release " + std::to_string(release) + " of the workspace";
    const std::size_t slash = tokens.size() < 2 ? std::string::npos : tokens[1].find('/');
    if (slash == std::string::npos) return fail(Status::kPublishUpgradeNoArchiveUrl, {where, line});
    const fs::path archive = docroot / tokens[1].substr(slash + 1);
    std::error_code error;
    if (!fs::is_regular_file(archive, error)) {
      return fail(Status::kPublishUpgradeArchiveMissing, {archive.string(), tokens[1], where});
    }
    const std::string size = std::to_string(fs::file_size(archive));
    if (tokens.size() >= 3 && tokens[2] != size) {
      return fail(Status::kPublishUpgradeArchiveSize, {archive.string(), size, where, tokens[2]});
    }
    const std::string digest = crypto::digestToHex(crypto::sha256OfFile(archive.c_str()));
    if (digest.size() != 64) return fail(Status::kPublishUpgradeArchiveUnreadable, {archive.string()});
    if (tokens.size() >= 4 && tokens[3] != digest) {
      return fail(Status::kPublishUpgradeArchiveDigest, {archive.string(), tokens[3], where});
    }
    rebuilt = line;
    if (tokens.size() >= 4) return true;
    tokens.resize(4);
    tokens[2] = size;
    tokens[3] = digest;
    ++added;
    rebuilt = tokens[0];
    for (std::size_t i = 1; i < tokens.size(); ++i) rebuilt += " " + tokens[i];
    return true;
  }

  // The text with every packet header line given its archive's tokens.
  bool withArchiveTokens(const std::string& text, int release, int& added, std::string& result) {
    result.clear();
    return forEachLine(text, [&](const std::string& line, const std::string& ending, bool header) {
      std::string rebuilt = line;
      if (header && !packetHeaderWithTokens(line, release, added, rebuilt)) return false;
      result += rebuilt + ending;
      return true;
    });
  }

  int upgrade(int argc, char** argv) {
    if (!readOptions(argc, argv, 2,
                     {"edition", "endowment", "key", "docroot", "workspace", "version-path-format",
                      "passphrase-file"}) ||
        !required("edition", edition) || !required("endowment", endowment) || !required("docroot", docroot) ||
        !required("workspace", workspace)) {
      return 1;
    }
    versionFormat = args.get("version-path-format", "/qm24/versions/version.%s.%s.txt.bin");
    if (!fs::is_directory(docroot)) {
      fail(Status::kPublishDocrootNotDirectory, {docroot.string()});
      return 1;
    }
    std::string newestPath;
    if (!readKey() || !versionPath(versionFormat, edition, endowment, newestPath, failure)) return 1;
    const fs::path newest = inDocroot(newestPath);
    const fs::path versions = newest.parent_path();

    std::vector<std::string> plain;
    if (!readWorkspaceChain(plain)) return 1;
    const int last = int(plain.size()) - 1;
    // The lock keeps a publication of E.W from running at the same time.
    if (!takeLock()) return 1;

    // From the oldest to the newest: tokens, record, binding, signature.
    std::vector<std::string> upgraded, signedTexts;
    std::vector<int> tokensAdded;
    std::string prev;
    for (int n = 0; n <= last; ++n) {
      const std::string& text = plain[std::size_t(n)];
      if (text.rfind("MagicVersionFile\r\n", 0) != 0 || lineOf(text, 2) != std::to_string(n)) {
        fail(Status::kPublishUpgradeNotRelease, {plainName(n), std::to_string(n)});
        return 1;
      }
      int added = 0;
      std::string next, signedText;
      if (!withArchiveTokens(text, n, added, next) ||
          !bindTextFor(next, base(), prev, fieldOf(lineOf(text, 4), "expires"), failure) ||
          !signText(next, signedText)) {
        return 1;
      }
      prev = binding::textDigest(next);
      upgraded.push_back(next);
      signedTexts.push_back(signedText);
      tokensAdded.push_back(added);
    }

    if (!expectAccepted(upgraded, base(), "the upgraded chain", failure)) return 1;

    // What the document root serves must be the workspace's chain, as it
    // stands or as an earlier upgrade left it.
    struct Target {
      fs::path path;
      int release;
    };
    std::vector<Target> targets;
    for (int n = 0; n <= last; ++n) targets.push_back({versions / (plainName(n) + ".enc"), n});
    targets.push_back({newest, last});
    bool unchanged = upgraded == plain;
    for (const Target& target : targets) {
      const std::size_t n = std::size_t(target.release);
      if (!fs::exists(target.path)) {
        if (target.path == versions / (plainName(last) + ".enc")) {  // named only by a later release
          unchanged = false;
          continue;
        }
        fail(Status::kPublishUpgradeServedMissing, {target.path.string(), std::to_string(n), base()});
        return 1;
      }
      std::string served;
      if (!readText(target.path, served, failure)) return 1;
      if (served == signedTexts[n]) continue;
      unchanged = false;
      const std::string text = decryptVersionFile(served, publicText);
      if (text != plain[n] && text != upgraded[n]) {
        fail(Status::kPublishUpgradeServedOther,
             {target.path.string(), std::to_string(n), workspace.string()});
        return 1;
      }
    }
    if (unchanged) {
      std::printf("the chain of %s (releases 0 to %d) is upgraded already: nothing changed\n", base().c_str(),
                  last);
      return 0;
    }

    // Every file under a temporary name first; then the renames, the newest
    // version file last.
    std::vector<std::pair<fs::path, fs::path>> renames;
    for (const Target& target : targets) {
      const fs::path temporary =
          target.path.parent_path() / ("." + target.path.filename().string() + ".upgrading");
      renames.push_back({temporary, target.path});
      if (!writeText(temporary, signedTexts[std::size_t(target.release)], failure)) {
        std::error_code error;
        for (const auto& [written, unused] : renames) fs::remove(written, error);
        return 1;
      }
    }
    for (std::size_t i = 0; i < renames.size(); ++i) {
      std::error_code error;
      fs::rename(renames[i].first, renames[i].second, error);
      if (error) {
        std::error_code ignored;
        for (std::size_t j = i; j < renames.size(); ++j) fs::remove(renames[j].first, ignored);
        fail(Status::kPublishUpgradeRenameFailed,
             {renames[i].first.string(), renames[i].second.string(), error.message(), std::to_string(i)});
        return 1;
      }
    }
    for (int n = 0; n <= last; ++n) {
      if (upgraded[std::size_t(n)] == plain[std::size_t(n)]) continue;
      const fs::path temporary = workspace / ("." + plainName(n) + ".upgrading");
      if (!writeText(temporary, upgraded[std::size_t(n)], failure)) return 1;
      fs::rename(temporary, workspace / plainName(n));
    }

    std::printf("upgraded the chain of %s: releases 0 to %d bound on line 4 and signed again\n",
                base().c_str(), last);
    for (int n = 0; n <= last; ++n) {
      const std::string previous = n == 0 ? "none" : "release " + std::to_string(n - 1);
      std::printf("  release %d: for=%s, prev=%s, %d packet line%s given the archive's size and SHA-256%s\n",
                  n, base().c_str(), previous.c_str(), tokensAdded[std::size_t(n)],
                  tokensAdded[std::size_t(n)] == 1 ? "" : "s",
                  upgraded[std::size_t(n)] == plain[std::size_t(n)] ? " (unchanged)" : "");
    }
    std::printf("written:\n");
    for (const Target& target : targets) {
      std::printf("  %s%s\n", target.path.c_str(), target.path == newest ? "  (newest, written last)" : "");
    }
    std::printf("kept in the workspace: the upgraded plain texts in %s\n", workspace.c_str());
    return 0;
  }

  // ------------------------------------------------------------ prune

  // Removes the archives that only releases older than the newest `--keep`
  // ones name. A player at a kept release walks back to it and takes the
  // patches after it; a new installation takes the newest release's
  // packets: every archive a kept release names stays. Every version file
  // stays as well: a new installation walks the chain back to release 0.
  // The archives go first to a hidden directory of the document root (a
  // rename), an empty directory is brought to the newest release by the
  // updater, and only then are they deleted; a failure or an interruption
  // puts them back.
  int prune(int argc, char** argv) {
    platform::recordInterrupts();
    const int code = pruneReleases(argc, argv);
    releaseLock();
    return code;
  }

  int pruneReleases(int argc, char** argv) {
    if (!readOptions(argc, argv, 2,
                     {"keep", "edition", "endowment", "key", "docroot", "workspace", "version-path-format",
                      "passphrase-file", "updater", "language", "verify-limit"}) ||
        !required("edition", edition) || !required("endowment", endowment) || !required("docroot", docroot) ||
        !required("workspace", workspace)) {
      return 1;
    }
    const std::string keepText = args.get("keep");
    if (keepText.empty() || keepText.size() > 6 ||
        keepText.find_first_not_of("0123456789") != std::string::npos || std::atoi(keepText.c_str()) < 1) {
      fail(Status::kPublishPruneKeep, {keepText});
      return 1;
    }
    const int keep = std::atoi(keepText.c_str());
    const std::string limit = args.get("verify-limit");
    if (!limit.empty()) {
      if (limit.size() > 7 || limit.find_first_not_of("0123456789") != std::string::npos ||
          std::atoi(limit.c_str()) < 1) {
        fail(Status::kPublishVerifyLimit, {limit});
        return 1;
      }
      verifyLimit = std::atoi(limit.c_str());
    }
    versionFormat = args.get("version-path-format", "/qm24/versions/version.%s.%s.txt.bin");
    language = args.get("language", "en");
    if (!fs::is_directory(docroot)) {
      fail(Status::kPublishDocrootNotDirectory, {docroot.string()});
      return 1;
    }
    std::string newestPath;
    if (!findUpdater() || !readKey() ||
        !versionPath(versionFormat, edition, endowment, newestPath, failure)) {
      return 1;
    }
    std::vector<std::string> plain;
    if (!readWorkspaceChain(plain)) return 1;
    const int last = int(plain.size()) - 1;
    std::string served;
    if (!readText(inDocroot(newestPath), served, failure)) return 1;
    if (decryptVersionFile(served, publicText) != plain.back()) {
      fail(Status::kPublishServedOtherRelease,
           {inDocroot(newestPath).string(), std::to_string(last), workspace.string()});
      return 1;
    }
    number = last;
    tag = "R" + std::to_string(last);
    checkEdition = edition + ".check-" + tag;
    if (!takeLock()) return 1;
    const int oldestKept = std::max(0, last - keep + 1);

    // The archives by their place in the document root, with the server
    // address the updater asks (host:port of the packet lines).
    const auto archivesOf = [this](const std::string& text, std::set<fs::path>& into, std::string& port) {
      forEachLine(text, [&](const std::string& line, const std::string&, bool header) {
        if (!header) return true;
        const std::vector<std::string_view> tokens = blankSeparatedTokens(line);
        if (tokens.size() < 2) return true;
        const std::string url(tokens[1]);
        const std::size_t slash = url.find('/');
        if (slash == std::string::npos) return true;
        into.insert(docroot / url.substr(slash + 1));
        const std::size_t colon = url.rfind(':', slash);
        port = colon == std::string::npos ? "80" : url.substr(colon + 1, slash - colon - 1);
        return true;
      });
    };
    std::set<fs::path> kept, older;
    for (int n = 0; n <= last; ++n)
      archivesOf(plain[std::size_t(n)], n >= oldestKept ? kept : older, serverPort);
    std::vector<fs::path> removable;
    long long removedBytes = 0;
    std::error_code error;
    for (const fs::path& archive : older) {
      if (kept.count(archive) == 0 && fs::is_regular_file(archive, error)) {
        removable.push_back(archive);
        removedBytes += static_cast<long long>(fs::file_size(archive, error));
      }
    }
    if (removable.empty()) {
      std::printf("nothing to prune: the archives of %s's releases before %d are gone already\n",
                  base().c_str(), oldestKept);
      return 0;
    }

    // Aside, verified without them, then deleted.
    const fs::path aside = docroot / (".updater-publish-pruning." + base());
    const fs::path scratch = workspace / ("prune." + base());
    fs::remove_all(scratch, error);
    fs::create_directories(aside);
    std::vector<std::pair<fs::path, fs::path>> moved;
    const auto putBack = [&] {
      std::error_code ignored;
      for (const auto& [from, to] : moved) fs::rename(to, from, ignored);
      fs::remove_all(aside, ignored);
      fs::remove_all(scratch, ignored);
    };
    for (const fs::path& archive : removable) {
      const fs::path to = aside / std::to_string(moved.size());
      journal.push_back("moved " + to.string() + "\t" + archive.string());
      if (!writeLock()) {
        putBack();
        return 1;
      }
      fs::rename(archive, to, error);
      if (error) {
        putBack();
        fail(Status::kPublishCannotPlace, {to.string(), error.message()});
        return 1;
      }
      moved.push_back({archive, to});
    }
    std::map<std::string, std::string> expected;
    fs::create_directories(scratch / "empty");
    runState().step = "verifying the pruned document root";
    if (!readHashList(workspace / hashName(last), expected, failure) ||
        !update(scratch / "empty", edition, expected,
                "an empty directory to release " + std::to_string(last))) {
      putBack();
      if (stopNow()) {
        failure = app::Report{Status::kPublishInterrupted, {runState().step, "0", scratch.string()}};
        return 130;
      }
      return 1;
    }
    fs::remove_all(aside, error);
    fs::remove_all(scratch, error);
    std::printf(
        "pruned %s to releases %d to %d: removed %zu archives (%lld bytes) that only releases 0 to %d name\n",
        base().c_str(), oldestKept, last, removable.size(), removedBytes, oldestKept - 1);
    for (const fs::path& archive : removable) std::printf("  %s\n", archive.c_str());
    std::printf(
        "kept: every archive releases %d to %d name, and every version file (a new installation walks "
        "the chain back to release 0)\n",
        oldestKept, last);
    std::printf("verified: an empty directory brought to release %d by %s\n", last,
                updater.filename().c_str());
    return 0;
  }

  bool summary(const std::vector<TreeFile>& files, const std::vector<PacketLine>& packets,
               const fs::path& archiveDirectory) {
    std::map<std::string, std::string> old;
    if (number > 0 && !readHashList(workspace / hashName(number - 1), old, failure)) return false;
    int changed = 0, added = 0, unchanged = 0;
    for (const TreeFile& file : files) {
      auto found = old.find(file.name);
      if (found == old.end()) {
        ++added;
      } else if (found->second != file.installed) {
        ++changed;
      } else {
        ++unchanged;
      }
    }
    std::set<std::string> now;
    for (const TreeFile& file : files) now.insert(file.name);
    int removed = 0;
    for (const auto& [name, digest] : old) removed += now.count(name) == 0 ? 1 : 0;
    std::printf("published release %d (tag %s) of %s\n", number, tag.c_str(), base().c_str());
    std::printf(
        "line 4: bound for %s, %s%s\n", base().c_str(),
        number > 0 ? ("chained to release " + std::to_string(number - 1)).c_str() : "the first of the chain",
        expires.empty() ? "" : (", expires " + expires).c_str());
    if (!renewedUpdaterLine.empty()) {
      std::printf(
          "the release renews the updater: %s (an updater with another digest fetches it and restarts "
          "into it first)\n",
          renewedUpdaterLine.c_str());
    }
    std::printf("files: %d changed, %d added, %d unchanged, %d no longer in the tree%s\n", changed, added,
                unchanged, removed,
                removed > 0 ? " (the updater removes no files: they stay on players' disks)" : "");
    long long patchSize = 0, all = 0;
    std::printf("archives:\n");
    for (const PacketLine& packet : packets) {
      std::printf("  %-28s %12lld bytes\n", packet.file.c_str(), packet.size);
      if (packet.file == tag + "_patch.gar") patchSize = packet.size;
      all += packet.size;
    }
    if (number > 0) {
      // A new installation walks the chain back to release 0, finds no
      // release on its disk and takes every packet of the newest.
      std::printf("a player at release %d downloads %lld bytes (the patch); a new installation %lld bytes\n",
                  number - 1, patchSize, all);
    } else {
      std::printf("a new installation downloads %lld bytes\n", all);
    }
    std::printf("verified: an empty directory%s brought to release %d by %s from %s\n",
                number > 0 ? (" and one at release " + std::to_string(number - 1)).c_str() : "", number,
                updater.filename().c_str(), serverAddress.c_str());
    std::printf("written:\n");
    for (const std::string& path : wentWhere) std::printf("  %s\n", path.c_str());
    std::printf("kept in the workspace: %s, %s\n", (workspace / plainName(number)).c_str(),
                (workspace / hashName(number)).c_str());
    for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
    (void)archiveDirectory;
    return true;
  }
};

}  // namespace
}  // namespace tools

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(tools::kUsage, stdout);
      return 0;
    }
    if (std::string(argv[i]) == "--version") {
      std::printf("updater-publish %s\n", UPDATER_PROJECT_VERSION);
      return 0;
    }
  }
  if (argc < 2) {
    std::fputs(tools::kUsage, stderr);
    return 2;
  }
  tools::Publisher publisher;
  int code = 1;
  try {
    const std::string command = argv[1];
    code = command == "upgrade" ? publisher.upgrade(argc, argv)
           : command == "prune" ? publisher.prune(argc, argv)
                                : publisher.publish(argc, argv);
    if (!publisher.failure.ok()) {
      tools::progress().finish();
      std::fprintf(stderr, "updater-publish: %s\n", publisher.failure.text().c_str());
    }
  } catch (const std::exception& failure) {
    // The standard library's own failures (of the file system, of memory).
    tools::progress().finish();
    std::fprintf(stderr, "updater-publish: %s\n", failure.what());
    publisher.undo();
  }
  publisher.releaseLock();
  if (publisher.key != nullptr) EVP_PKEY_free(publisher.key);
  return code;
}
