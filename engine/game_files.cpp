#include "engine/game_files.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "archive/scramble.h"
#include "platform/directories.h"
#include "platform/directory_search.h"
#include "platform/files.h"
#include "app/applog.h"

namespace {

constexpr std::size_t kMaxDirectoryPath = 259;
// Suffix of the file written beside a game file before it replaces it.
constexpr const char* kTemporarySuffix = ".~new";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device for these names whatever follows the first dot, and
// also when blanks stand between the name and the dot. COM and LPT take a
// digit 0 to 9 or one of the superscript digits 1, 2 and 3 (UTF-8 C2 B9,
// C2 B2, C2 B3), which Windows reads as a digit too.
bool isDeviceName(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string name;
  for (char c : stem) name += upper(c);
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
      name == "CONOUT$") {
    return true;
  }
  if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view number = std::string_view(name).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool isSafeComponent(std::string_view component) {
  if (component.empty() || component.back() == '.' || component.back() == ' ') return false;
  for (char c : component) {
    if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return !isDeviceName(component);
}

// The existing directories that the path names before its last component;
// false when one of them is a symbolic link or a junction.
bool directoriesAreReal(const std::string& path) {
  for (std::size_t end = 0; end < path.size(); ++end) {
    if (!isSeparator(path[end])) continue;
    const platform::FileStatus status = platform::linkStatus(path.substr(0, end).c_str());
    if (!status.exists) return true;  // everything below is created here
    if (status.isLink) return false;
  }
  return true;
}

// A name the updater's state machine gives a new updater it saves: a cache
// token of 3 to 24 lowercase hex digits, "_" and the published file name,
// perhaps with the temporary suffix of a save that was cut off.
bool isSavedUpdaterName(const std::string& name, const std::string& updaterFileName) {
  std::string_view rest(name);
  const std::string_view suffix(kTemporarySuffix);
  if (rest.size() > suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix) {
    rest.remove_suffix(suffix.size());
  }
  if (rest.size() <= updaterFileName.size() + 1 ||
      rest.substr(rest.size() - updaterFileName.size()) != updaterFileName) {
    return false;
  }
  rest.remove_suffix(updaterFileName.size());
  if (rest.back() != '_') return false;
  rest.remove_suffix(1);
  if (rest.size() < 3 || rest.size() > 24) return false;
  for (char c : rest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool isGamePathInside(const std::string& path) {
  if (path.empty() || isSeparator(path[0])) return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool isSafeGamePath(const std::string& path) {
  if (!isGamePathInside(path)) return false;
  std::size_t start = 0;
  for (std::size_t end = 0; end <= path.size(); ++end) {
    if (end < path.size() && !isSeparator(path[end])) continue;
    if (!isSafeComponent(std::string_view(path).substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

void createDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string directory = path.substr(0, slash < kMaxDirectoryPath ? slash : kMaxDirectoryPath);
    if (directory.empty()) continue;
    if (platform::createDirectory(directory.c_str()) == platform::DirectoryCreation::Failed) {
      app::showError(u"CreateDirectory " + app::widen(directory.c_str()));
    }
  }
}

bool storeFileExactly(const std::string& path, const unsigned char* data, std::size_t size) {
  if (!isSafeGamePath(path) || (data == nullptr && size > 0) || !directoriesAreReal(path)) return false;
  createDirectories(path);
  // A file that could not be written in place is not replaced either: a
  // read-only file, or the program of a game that is running (a rename over
  // them succeeds on some systems and fails on others).
  if (!platform::fileWritable(path.c_str())) return false;
  const std::string temporary = path + kTemporarySuffix;
  // A temporary left behind (or planted, perhaps as a link) is removed, not
  // opened; the new one is created where nothing is.
  platform::deleteFile(temporary.c_str());
  std::FILE* file = platform::createNewFile(temporary.c_str());
  if (file == nullptr) return false;
  const std::size_t written = size > 0 ? std::fwrite(data, 1, size, file) : 0;
  // The data reach the disk before the name does: after a power cut the name
  // holds the old file or the whole new one, never a file of zeros.
  const bool flushed = written == size && platform::flushFileToDisk(file);
  const bool closed = std::fclose(file) == 0;
  if (flushed && closed && platform::replaceFile(temporary.c_str(), path.c_str())) return true;
  platform::deleteFile(temporary.c_str());
  return false;
}

void removeCutOffTemporary(const std::string& path) {
  platform::deleteFile((path + kTemporarySuffix).c_str());
}

bool writeGameFile(const std::string& path, unsigned char* data, std::size_t size) {
  app::logLine("patch file: " + path);
  archive::toInstalledForm(path, data, size);
  return storeFileExactly(path, data, size);
}

void removeLeftBehindUpdaterCopies(const std::string& updaterFileName) {
  if (updaterFileName.empty() || !isSafeGamePath(updaterFileName)) return;
  std::vector<platform::DirectoryEntry> entries;
  platform::listDirectory(std::string(), entries);
  for (const platform::DirectoryEntry& entry : entries) {
    if (!entry.isDirectory && isSavedUpdaterName(entry.name, updaterFileName)) {
      platform::deleteFile(entry.name.c_str());
    }
  }
}
