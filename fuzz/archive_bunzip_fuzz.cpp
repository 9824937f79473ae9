// The bzip2 decode on several threads against the sequential decode. The fuzz
// data after a 7-byte head is the seed of the plain bytes, repeated with a
// counter up to a size of several level-1 blocks and compressed; the head then
// damages the stream:
//   byte 0: bit 0 flips byte (bytes 1..4 as a position) with byte 5,
//           bit 1 cuts the stream at that position, bit 2 gives the
//           decode one byte of room less than the plain size, bit 3 lets the
//           parallel decode give its input back as it goes, bits 4..5 add
//           0..3 hundred KiB of plain bytes
//   byte 6: a second position (relative to the first) flipped with byte 5
// Checks: the same result as the sequential decode, and on success the same
// bytes; the streamed decode on several threads (input in pieces of 1000 +
// byte 5 bytes) gives the streamed sequential decode's result and bytes,
// whatever the result.
#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/bunzip.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size > 4096) return 0;
  const std::uint8_t mode = data[0];
  const std::uint32_t position = std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 |
                                 std::uint32_t(data[3]) << 16 | std::uint32_t(data[4]) << 24;
  const std::uint8_t flip = data[5];
  const std::uint8_t second = data[6];
  const std::uint8_t* seed = data + 7;
  const std::size_t seedSize = size - 7;

  std::vector<char> plain(std::size_t(100000) * (1 + (mode >> 4 & 3)) + seedSize);
  for (std::size_t i = 0; i < plain.size(); ++i)
    plain[i] = static_cast<char>(seed[i % seedSize] ^ ((i / seedSize) & 0x7f));
  unsigned int streamSize = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  std::vector<unsigned char> stream(streamSize);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(stream.data()), &streamSize, plain.data(),
                               static_cast<unsigned int>(plain.size()), 1, 0, 30) != BZ_OK)
    return 0;
  stream.resize(streamSize);
  const std::size_t at = position % stream.size();
  if (mode & 1) {
    stream[at] ^= flip;
    stream[(at + second) % stream.size()] ^= flip;
  }
  if (mode & 2) stream.resize(at);

  const unsigned int room = static_cast<unsigned int>(plain.size() - ((mode & 4) ? 1 : 0));
  std::vector<unsigned char> sequential(room + 1);
  unsigned int sequentialSize = room;
  const int sequentialResult = archive::decompressSequential(stream.data(), stream.size(), sequential.data(),
                                                             sequentialSize, nullptr, std::size_t{1} << 20);

  std::vector<unsigned char> input = stream;
  std::vector<unsigned char> parallel(room + 1);
  unsigned int parallelSize = room;
  const int parallelResult =
      archive::decompressParallel(input.data(), input.size(), parallel.data(), parallelSize,
                                  (mode & 8) ? input.data() : nullptr, 2, std::size_t{1} << 18);
  check(parallelResult == sequentialResult);
  if (sequentialResult == BZ_OK) {
    check(parallelSize == sequentialSize);
    check(std::memcmp(parallel.data(), sequential.data(), sequentialSize) == 0);
  }

  const std::size_t piece = 1000 + flip;
  auto streamedDecode = [&](bool onThreads, std::vector<unsigned char>& out, bool& stopped) {
    std::size_t read = 0;
    const archive::StreamInput next = [&](const unsigned char*& bytes) {
      const std::size_t length = std::min(piece, stream.size() - read);
      bytes = stream.data() + read;
      read += length;
      return length;
    };
    const archive::StreamOutput take = [&](const unsigned char* bytes, std::size_t length) {
      out.insert(out.end(), bytes, bytes + length);
      return true;
    };
    if (!onThreads) return archive::decompressStreamed(next, take, room, stopped);
    const archive::StreamRestart restart = [&] {
      read = 0;
      return true;
    };
    return archive::decompressStreamedParallel(next, restart, take, archive::StreamPassed(), room, stopped,
                                               2);
  };
  std::vector<unsigned char> streamedSequential, streamedParallel;
  bool sequentialStopped = false, parallelStopped = false;
  const int streamedResult = streamedDecode(false, streamedSequential, sequentialStopped);
  check(streamedDecode(true, streamedParallel, parallelStopped) == streamedResult);
  check(parallelStopped == sequentialStopped);
  check(streamedParallel == streamedSequential);
  return 0;
}
