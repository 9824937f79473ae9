// Free room on the disk that holds a directory.
#pragma once
#include <cstdint>

namespace platform {

// Bytes this process may still write on the file system that holds the
// directory (a narrow path; empty for the working directory); -1 when it
// cannot be queried.
std::int64_t freeDiskBytes(const char* directory);

}  // namespace platform
