#include "crypto/digest.h"

#include <cstdio>

#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "platform/files.h"

namespace crypto {
namespace {

constexpr std::size_t kChunk = 4096;
// The stream's own buffer, on the stack like the chunk: the digest is fed
// 4096 bytes at a time, while the system is asked for 64 KiB per read, which
// keeps the cost of system calls from dominating large files.
constexpr std::size_t kStreamBuffer = 64 * 1024;
constexpr char kHexDigits[] = "0123456789abcdef";

// Streams a file through `hasher` in 4096-byte chunks. Returns false when the
// file cannot be opened; sets `readError` when a read fails (the bytes of the
// failed read are not fed).
template <typename Hasher>
bool streamFile(const char* path, Hasher& hasher, bool& readError) {
  readError = false;
  std::FILE* file = platform::openFile(path, "rb");
  if (file == nullptr) return false;
  char streamBuffer[kStreamBuffer];
  std::setvbuf(file, streamBuffer, _IOFBF, sizeof streamBuffer);
  unsigned char chunk[kChunk];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, kChunk, file);
    if (std::ferror(file)) {
      readError = true;
      break;
    }
    if (got != 0) hasher.update(chunk, got);
    if (got < kChunk) break;
  }
  std::fclose(file);
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void md5OfBuffer(const void* data, std::size_t size, std::uint8_t out[16]) {
  Md5 md5;
  md5.update(data, size);
  md5.finish(out);
}

std::string md5HexOfFile(const char* path) {
  std::uint8_t digest[16] = {};
  Md5 md5;
  bool readError = false;
  if (!streamFile(path, md5, readError)) return std::string();
  if (!readError) md5.finish(digest);
  return bytesToHex(digest, sizeof digest);
}

DigestArea sha256OfBuffer(const void* data, std::size_t size) {
  DigestArea area{};
  Sha256 sha;
  sha.update(data, size);
  sha.finish(area.data());
  return area;
}

std::optional<DigestArea> sha256OfFile(const char* path) {
  DigestArea area{};
  Sha256 sha;
  bool readError = false;
  if (!streamFile(path, sha, readError)) return std::nullopt;
  if (!readError) sha.finish(area.data());
  return area;
}

std::string bytesToHex(const std::uint8_t* bytes, std::size_t count) {
  std::string text(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return text;
}

std::string lowercaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string digestToHex(const std::uint8_t* digest) {
  if (digest == nullptr) return "0";
  return bytesToHex(digest, 32);
}

std::string digestToHex(const std::optional<DigestArea>& digest) {
  return digestToHex(digest ? digest->data() : nullptr);
}

DigestArea computePacketDigest(const std::vector<std::string>& paths) {
  DigestArea packet{};
  for (const std::string& path : paths) {
    const std::optional<DigestArea> file = sha256OfFile(path.c_str());
    if (!file) continue;
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] ^= (*file)[i];
  }
  return packet;
}

std::optional<DigestArea> computeCompletePacketDigest(const std::vector<std::string>& paths) {
  DigestArea packet{};
  for (const std::string& path : paths) {
    Sha256 sha;
    bool readError = false;
    if (!streamFile(path.c_str(), sha, readError) || readError) return std::nullopt;
    DigestArea file{};
    sha.finish(file.data());
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] ^= file[i];
  }
  return packet;
}

void xorHexDigest(DigestArea& accumulator, const char* hex) {
  if (hex == nullptr) return;
  for (std::size_t i = 0; i < accumulator.size(); ++i) {
    const char high = hex[2 * i];
    if (high == '\0') break;
    const char low = hex[2 * i + 1];
    if (low == '\0') break;
    // A pair that is not hexadecimal reads like "%02x" would: the digits up to
    // the first other character, nothing at all counting as zero.
    const int h = hexValue(high);
    const int l = hexValue(low);
    int value = 0;
    if (h >= 0) value = l >= 0 ? h * 16 + l : h;
    accumulator[i] ^= std::uint8_t(value);
  }
}

}  // namespace crypto
