/*
 * Gives a test its own working directory and deletes it afterwards, depth first and without
 * exceptions from the file system calls in the cleanup.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

bool removeTree(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  // A path that was already missing counts as removed; another failure to read its status does
  // not.
  if (error) return !std::filesystem::exists(status);
  if (std::filesystem::is_directory(status)) {
    // The names are gathered before anything is deleted, so the iterator never walks a directory
    // that is changing.
    std::vector<std::filesystem::path> children;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      children.push_back(it->path());
    }
    for (const std::filesystem::path& child : children) removeTree(child);
  }
  std::filesystem::remove(path, error);
  return !error;
}

ScopedTempCwd::ScopedTempCwd() : previous_(std::filesystem::current_path()) {
  static std::atomic<int> serial{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          ("updater-test-" + std::to_string(stamp) + "-" + std::to_string(serial++));
  std::filesystem::create_directories(path_);
  std::filesystem::current_path(path_);
}

ScopedTempCwd::~ScopedTempCwd() {
  std::error_code ignored;
  // Leave the directory before deleting it, as Windows refuses to remove a current directory.
  std::filesystem::current_path(previous_, ignored);
  removeTree(path_);
}

}  // namespace testing_support
