// The markers of a bzip2 stream, shared by its readers and its writer: each
// block begins with the block magic, the stream ends with the end magic (48
// bits each, at any bit offset after the 32-bit "BZh<level>" header).
#pragma once
#include <cstdint>

namespace archive {

inline constexpr std::uint64_t kBlockMagic = 0x314159265359ull;
inline constexpr std::uint64_t kEndMagic = 0x177245385090ull;

}  // namespace archive
