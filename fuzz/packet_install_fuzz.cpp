// A downloaded packet installed into a scratch game directory. The input
// (after one mode byte) is the plain archive; the target stores it as a
// server would (bzip2 behind the plain size, scrambled with the packet's file
// name) and derives what the version file says of it from the archive's own
// directory, so that inputs get past the checks and members are written.
// Mode bits: 0 name the stored archive's digest and size, 1 spoil the packet
// digest, 2 leave the last member out of the expected list, 3 claim a plain
// size 1 larger than the real one.
// Checks: a packet is installed only when every member name stays inside the
// game directory, and each installed file then holds the member's installed
// form.
#include <sys/stat.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "crypto/digest.h"
#include "engine/packet_install.h"
#include "formats/archive_reader.h"
#include "formats/game_path.h"
#include "fuzz_support.h"

using namespace engine;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string readWholeFile(const std::string& path) {
  std::string content;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "<missing>";
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, n);
  std::fclose(file);
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::enterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 16384) return 0;
  const std::uint8_t mode = data[0];
  const unsigned char* plain = data + 1;
  const std::size_t plainSize = size - 1;
  static const std::string localName = "update-0042.gar";

  // What the directory holds, in installed form.
  formats::PlainArchive parsed;
  parsed.bytes.reset(new unsigned char[plainSize + 1]);
  if (plainSize > 0) std::memcpy(parsed.bytes.get(), plain, plainSize);
  parsed.size = plainSize;
  std::u16string ignored;
  const bool wellFormed = formats::readArchiveDirectory(parsed, ignored);
  PacketContents expected;
  std::vector<std::string> installed;
  crypto::DigestArea digest{};
  for (const formats::ArchiveMember& member : parsed.members) {
    expected.files.push_back(member.name);
    archive::toInstalledForm(member.name, parsed.data(member), member.size);
    installed.emplace_back(reinterpret_cast<const char*>(parsed.data(member)), member.size);
    const crypto::DigestArea fileDigest = crypto::sha256OfBuffer(parsed.data(member), member.size);
    for (std::size_t b = 0; b < digest.size(); ++b) digest[b] ^= fileDigest[b];
  }
  if (mode & 2) digest[0] ^= 1;
  expected.digest = crypto::digestToHex(digest.data());
  if ((mode & 4) && !expected.files.empty()) expected.files.pop_back();

  const std::uint32_t claimed = static_cast<std::uint32_t>(plainSize + ((mode & 8) ? 1 : 0));
  std::vector<unsigned char> body = fuzzsupport::compressArchive(plain, plainSize, claimed);
  archive::scrambleBuffer(localName, body.data(), body.size());
  if (mode & 1) {
    expected.archiveDigest = crypto::digestToHex(crypto::sha256OfBuffer(body.data(), body.size()).data());
    expected.size = body.size();
  }

  std::u16string status;
  const bool ok = installPacketBody(EngineSinks{}, body.data(), body.size(), localName, expected, status);
  if (!ok) {
    check(!status.empty());
    return 0;
  }
  check(wellFormed && (mode & 2) == 0 && ((mode & 4) == 0 || parsed.members.empty()));
  check(status.empty());
  for (std::size_t i = 0; i < expected.files.size(); ++i) {
    check(formats::isGamePathInside(expected.files[i]));
    // A later member naming the same file ("a//b", "./a/b") replaces an earlier one.
    struct stat own {};
    check(stat(expected.files[i].c_str(), &own) == 0);
    bool last = true;
    for (std::size_t j = i + 1; j < expected.files.size(); ++j) {
      struct stat other {};
      if (stat(expected.files[j].c_str(), &other) == 0 && other.st_dev == own.st_dev &&
          other.st_ino == own.st_ino)
        last = false;
    }
    if (last) check(readWholeFile(expected.files[i]) == installed[i]);
  }
  return 0;
}
