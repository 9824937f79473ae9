// Installing a downloaded packet archive into the game directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sinks.h"

namespace engine {

// What the version file says a packet holds.
struct PacketContents {
  std::vector<std::string> files;  // member names, in order
  std::string digest;              // XOR of the SHA-256 digests of their installed forms, hex
  // SHA-256 of the stored archive as published, hex; empty when the version
  // file names none. With it, `size` is the archive's length in bytes.
  std::string archiveDigest = std::string();
  std::uint64_t size = 0;
};

// Installs the body of a downloaded packet whose file name (the text after the
// last "/" of its URL, and so its archive key) is `localName`: logs "paket "
// and the name, descrambles the body in place and unpacks it. When the
// version file names the archive's digest, the body must have exactly that
// digest and `expected.size` bytes before it is even descrambled; the plain
// size in its header is then taken as the publisher's. Nothing is
// written unless the members are exactly `expected.files` in that order, every
// member path stays inside the game directory, and the XOR of the members'
// installed-form SHA-256 digests equals `expected.digest`. Every game file is
// replaced whole. On failure the reason is appended to statusText, followed by
// "\nArchive: " and the name; an empty body sets statusText to
// "no data to save.\n" and the name. The body's bytes are undefined
// afterwards: its memory goes back to the system as it is unpacked.
bool installPacketBody(const EngineSinks& sinks, unsigned char* body, std::size_t size,
                       const std::string& localName, const PacketContents& expected,
                       std::u16string& statusText);

}  // namespace engine
