// A fresh temporary directory made the working directory for one test.
#pragma once
#include <filesystem>

namespace testing_support {

// Removes a directory tree, never through a link, and gives up on what cannot
// be removed: true when the path is gone. Under wine a file that another
// process still holds open (wine's desktop process inherits the handles of
// the program that first makes a window) stays listed after its deletion,
// and std::filesystem::remove_all can then spin for ever.
bool removeTree(const std::filesystem::path& path);

class ScopedTempCwd {
 public:
  ScopedTempCwd();
  ~ScopedTempCwd();
  ScopedTempCwd(const ScopedTempCwd&) = delete;
  ScopedTempCwd& operator=(const ScopedTempCwd&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace testing_support
