// A game file of more than 4 GiB that takes no room on the disk: "HEAD", zeros
// up to offset 4 GiB, then "TAIL". A reader that keeps its size or offset in
// 32 bits sees 4 bytes (or wraps to the start) and gets other digests.
#pragma once
#include <cstdint>
#include <string>

namespace testing_support {

inline constexpr std::uint64_t kLargeFileSize = (std::uint64_t{1} << 32) + 4;
// SHA-256 of that content by the openssl command line ("openssl dgst -sha256"
// over the same layout made with truncate), written down here because reading
// 4 GiB a second time in every run would double the time.
inline constexpr const char* kLargeFileSha256 =
    "62421c6cdc02e677237500c0ce23c968ce34f9813a6ff15f39878c3e6c012a83";

// Writes the file (a sparse one: its zeros are never written); false when the
// file system refused.
bool writeLargeFile(const std::string& path);

}  // namespace testing_support
