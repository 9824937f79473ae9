#include "engine/game_files.h"

#include <cstdio>

#include "archive/scramble.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "app/applog.h"

namespace {

constexpr std::size_t kMaxDirectoryPath = 259;
// Suffix of the file written beside a game file before it replaces it.
constexpr const char* kTemporarySuffix = ".~new";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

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
  if (!isGamePathInside(path) || (data == nullptr && size > 0)) return false;
  createDirectories(path);
  const std::string temporary = path + kTemporarySuffix;
  std::FILE* file = platform::openFile(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const std::size_t written = size > 0 ? std::fwrite(data, 1, size, file) : 0;
  const bool closed = std::fclose(file) == 0;
  if (written == size && closed && platform::replaceFile(temporary.c_str(), path.c_str())) return true;
  platform::deleteFile(temporary.c_str());
  return false;
}

bool writeGameFile(const std::string& path, unsigned char* data, std::size_t size) {
  app::logLine("patch file: " + path);
  archive::toInstalledForm(path, data, size);
  return storeFileExactly(path, data, size);
}
