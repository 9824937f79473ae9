// File and buffer digests in the forms the updater uses: SHA-256 is the digest
// of record, MD5 is shown beside it and names a version text; a packet digest
// is the XOR of the SHA-256 digests of the packet's files. Digests travel as
// lowercase hexadecimal text.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crypto {

// A digest result: the digest in the first 32 bytes; bytes 32 to 39 stay zero.
using DigestArea = std::array<std::uint8_t, 40>;

void md5OfBuffer(const void* data, std::size_t size, std::uint8_t out[16]);

// 32 lowercase hex digits; an empty text when the file cannot be opened and 32
// "0" digits when reading it fails midway.
std::string md5HexOfFile(const char* path);

DigestArea sha256OfBuffer(const void* data, std::size_t size);

// No digest when the file cannot be opened; a zero digest when reading fails
// midway.
std::optional<DigestArea> sha256OfFile(const char* path);

// 64 lowercase hex digits of the first 32 bytes, or "0" for no digest.
std::string digestToHex(const std::optional<DigestArea>& digest);
std::string digestToHex(const std::uint8_t* digest);  // null: "0"

// The text with "A"-"Z" made lowercase, for comparing hex digests written in
// either case with digestToHex's.
std::string lowercaseAscii(std::string text);

// `count` bytes as lowercase hex digits, high nibble first.
std::string bytesToHex(const std::uint8_t* bytes, std::size_t count);

// XOR of the SHA-256 digests of the files, in list order; files that cannot be
// opened are left out.
DigestArea computePacketDigest(const std::vector<std::string>& paths);

// The packet digest of files that were all read to their end: no digest when
// any of them cannot be opened or fails midway. Two equal files cancel in the
// XOR, so losing both leaves computePacketDigest unchanged; this one notices.
std::optional<DigestArea> computeCompletePacketDigest(const std::vector<std::string>& paths);

// XORs the bytes spelled by a hex text (pairs from its start, at most 40
// bytes; an odd last digit is ignored) into the accumulator.
void xorHexDigest(DigestArea& accumulator, const char* hex);

}  // namespace crypto
