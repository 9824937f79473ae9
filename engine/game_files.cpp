#include "engine/game_files.h"

#include <cstdio>
#include <vector>

#include "app/applog.h"  // widen
#include "app/status.h"
#include "archive/install_form.h"
#include "archive/scramble.h"
#include "formats/game_path.h"
#include "platform/contained_files.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/process.h"

namespace engine {

namespace {

using app::Status;

constexpr std::size_t kMaxDirectoryPath = 259;
// Suffix of the file written beside a game file before it replaces it.
// A journal of a few names is a few hundred bytes; anything far longer is
// not one the updater wrote.
constexpr std::size_t kMaxJournalBytes = 64 * 1024;

// A name the updater's state machine gives a new updater it saves: a cache
// token of 3 to 24 lowercase hex digits, "_" and a file name, one component.
bool hasSavedUpdaterForm(const std::string& name) {
  const std::size_t cut = name.find('_');
  if (cut == std::string::npos || cut < 3 || cut > 24 || cut + 1 >= name.size()) return false;
  for (std::size_t i = 0; i < cut; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name.find_first_of("/\\") == std::string::npos && formats::isSafeGamePath(name);
}

// The names the journal lists, in order; empty when there is none (or it
// is no regular file of the game directory, or too long to be one).
std::vector<std::string> journalNames() {
  std::vector<std::string> names;
  if (!platform::isContainedRegularFile(std::string(), kSavedUpdaterJournal)) return names;
  std::FILE* file = platform::openFile(kSavedUpdaterJournal, "rb");
  if (file == nullptr) return names;
  std::string text(kMaxJournalBytes + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  if (text.size() > kMaxJournalBytes) return names;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool writeJournal(const EngineSinks& sinks, const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return storeFileExactly(sinks, kSavedUpdaterJournal, reinterpret_cast<const unsigned char*>(text.data()),
                          text.size());
}

// Deletes a file of the game directory that the updater wrote, never
// through a link, and logs it.
bool removeOwnFile(const EngineSinks& sinks, const std::string& gameDirectory, const std::string& name) {
  if (!platform::deleteContainedFile(gameDirectory, name)) return false;
  sinks.logLine(app::statusLogLine(Status::kEngineRemoved, {name}));
  return true;
}

}  // namespace

void createDirectories(const EngineSinks& sinks, const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string directory = path.substr(0, slash < kMaxDirectoryPath ? slash : kMaxDirectoryPath);
    if (directory.empty()) continue;
    if (platform::createDirectory(directory.c_str()) == platform::DirectoryCreation::Failed) {
      sinks.showError(app::statusTextWide(Status::kEngineDirectoryNotCreated) +
                      app::widen(directory.c_str()));
    }
  }
}

bool storeFileExactly(const EngineSinks& sinks, const std::string& path, const unsigned char* data,
                      std::size_t size, std::string* linkedDirectory, bool executable) {
  if (!formats::isSafeGamePath(path) || (data == nullptr && size > 0)) return false;
  // Each directory is opened below the one before it and never through a
  // link, so a directory swapped for a link meanwhile leads nowhere else. A
  // file that could not be written in place is not replaced either: a
  // read-only file, or the program of a game that is running (a rename over
  // them succeeds on some systems and fails on others).
  static const unsigned char kNothing = 0;
  const platform::ContainedStoreResult result = platform::storeContainedFile(
      std::string(), path, data != nullptr ? data : &kNothing, size, kTemporarySuffix);
  switch (result.outcome) {
    case platform::ContainedStore::Stored:
      if (executable) platform::makeExecutable(path.c_str());
      return true;
    case platform::ContainedStore::LinkedDirectory:
      sinks.logLine(app::statusLogLine(Status::kEngineLinkedDirectoryRefused, {result.directory}));
      if (linkedDirectory != nullptr) *linkedDirectory = result.directory;
      return false;
    case platform::ContainedStore::DirectoryNotCreated:
      sinks.showError(app::statusTextWide(Status::kEngineDirectoryNotCreated) +
                      app::widen(result.directory.c_str()));
      return false;
    case platform::ContainedStore::NotWritable:
    case platform::ContainedStore::Failed:
      return false;
  }
  return false;
}

void removeCutOffTemporary(const EngineSinks& sinks, const std::string& gameDirectory,
                           const std::string& path) {
  if (formats::isSafeGamePath(path)) removeOwnFile(sinks, gameDirectory, path + kTemporarySuffix);
}

bool writeGameFile(const EngineSinks& sinks, const std::string& path, unsigned char* data, std::size_t size,
                   const archive::InstallPatterns& patterns) {
  sinks.logLine(app::statusLogLine(Status::kEnginePatchFile, {path}));
  const archive::FileForm form = archive::installedFormOf(patterns, path);
  if (!form.plain) archive::scrambleBuffer(path, data, size);
  return storeFileExactly(sinks, path, data, size, nullptr, form.executable);
}

bool isSavedUpdaterName(const std::string& name) { return hasSavedUpdaterForm(name); }

bool recordSavedUpdater(const EngineSinks& sinks, const std::string& name) {
  if (!hasSavedUpdaterForm(name)) return false;
  std::vector<std::string> names = journalNames();
  for (const std::string& listed : names) {
    if (listed == name) return true;
  }
  names.push_back(name);
  return writeJournal(sinks, names);
}

void removeLeftBehindUpdaterCopies(const EngineSinks& sinks) {
  std::vector<std::string> kept;
  for (const std::string& name : journalNames()) {
    // Only names of the form the updater gives a saved copy; anything else
    // in the journal was not written by it.
    if (!hasSavedUpdaterForm(name)) continue;
    removeOwnFile(sinks, std::string(), name);
    removeOwnFile(sinks, std::string(), name + kTemporarySuffix);
    // A copy that could not go (held open by a scanner) is tried again in
    // the next run.
    if (platform::isContainedRegularFile(std::string(), name) ||
        platform::isContainedRegularFile(std::string(), name + kTemporarySuffix)) {
      kept.push_back(name);
    }
  }
  if (!kept.empty()) {
    writeJournal(sinks, kept);
    return;
  }
  removeOwnFile(sinks, std::string(), kSavedUpdaterJournal);
  removeOwnFile(sinks, std::string(), std::string(kSavedUpdaterJournal) + kTemporarySuffix);
}

}  // namespace engine
