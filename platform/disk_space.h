// The free space of the disk that holds a directory.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The bytes this process may still write on the disk that holds `directory`
// (the working directory when empty); false when the system does not say.
bool freeDiskBytes(const std::string& directory, std::uint64_t& bytes);

}  // namespace platform
