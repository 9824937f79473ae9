#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <string>

namespace testing_support {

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
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
