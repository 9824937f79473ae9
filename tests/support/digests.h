// Digests as the tests' fixtures need them: the installed form of a game
// file, its SHA-256, a packet's digest (the XOR of its files' digests) and an
// MD5 in hex. For building inputs of the engine's tests; a test of the
// digests themselves uses an outside oracle (openssl, Python) instead.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A game file: its relative name and its plain content.
using NamedContent = std::pair<std::string, std::string>;

// The content as it lies on disk (scrambled with its name unless an executable or library).
std::string installedForm(const std::string& name, std::string content);
// SHA-256 of the installed form, 64 hex digits.
std::string installedDigest(const std::string& name, const std::string& content);
// The packet digest a version file names for these files.
std::string packetDigest(const std::vector<NamedContent>& files);
// The packet digest of contents that lie on disk as they are.
std::string packetDigestOfContents(const std::vector<std::string>& contents);
// MD5 of the bytes, 32 hex digits.
std::string md5Hex(const std::string& bytes);

}  // namespace testing_support
