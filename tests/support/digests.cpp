/*
 * Computes fixture digests with the project's own scrambling and hashing code. Packet digests
 * start from a zeroed sum and XOR in one SHA-256 per file, so the order of files does not matter
 * and two equal digests cancel out.
 */
#include "support/digests.h"

#include <cstdint>

#include "archive/scramble.h"
#include "crypto/digest.h"

namespace testing_support {

// The content is taken by value because it is transformed in place; the caller's string stays as
// it was.
std::string installedForm(const std::string& name, std::string content) {
  archive::toInstalledForm(name, reinterpret_cast<unsigned char*>(content.data()), content.size());
  return content;
}

std::string installedDigest(const std::string& name, const std::string& content) {
  const std::string installed = installedForm(name, content);
  return crypto::digestToHex(crypto::sha256OfBuffer(installed.data(), installed.size()));
}

std::string packetDigest(const std::vector<NamedContent>& files) {
  crypto::DigestArea sum{};
  for (const auto& [name, content] : files) crypto::xorHexDigest(sum, installedDigest(name, content).c_str());
  return crypto::digestToHex(sum.data());
}

// Hashes the bytes without installedForm, so no names are needed.
std::string packetDigestOfContents(const std::vector<std::string>& contents) {
  crypto::DigestArea sum{};
  for (const std::string& bytes : contents) {
    crypto::xorHexDigest(sum,
                         crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size())).c_str());
  }
  return crypto::digestToHex(sum.data());
}

std::string md5Hex(const std::string& bytes) {
  std::uint8_t digest[16];
  crypto::md5OfBuffer(bytes.data(), bytes.size(), digest);
  return crypto::bytesToHex(digest, 16);
}

}  // namespace testing_support
