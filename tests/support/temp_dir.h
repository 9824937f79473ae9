// A fresh temporary directory made the working directory for one test.
#pragma once
#include <filesystem>

namespace testing_support {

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
