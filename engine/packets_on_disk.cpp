#include "engine/packets_on_disk.h"

#include <cstdint>
#include <vector>

#include "crypto/digest.h"
#include "engine/game_file_digests.h"
#include "formats/game_path.h"

namespace engine {

using formats::PacketEntry;
using formats::VersionRecord;

std::string gamePath(const std::string& gameDirectory, const std::string& file) {
  if (gameDirectory.empty()) return file;
  const char last = gameDirectory.back();
  return last == '/' || last == '\\' ? gameDirectory + file : gameDirectory + "/" + file;
}

namespace {

// The paths a packet's digest is made of; none when a listed name is not a
// safe game path: such a name is never opened and counts as a file that
// cannot be read, so the packet is not complete and none of its files is read.
bool packetPaths(const PacketEntry& packet, const std::string& gameDirectory,
                 std::vector<std::string>& paths) {
  for (const std::string& file : packet.files) {
    if (!formats::isSafeGamePath(file)) return false;
  }
  for (const std::string& file : packet.files) paths.push_back(gamePath(gameDirectory, file));
  return true;
}

// The packet digest from files already digested; "0" when one of them was not
// read to its end.
std::string packetDigestFrom(const PacketEntry& packet, const std::string& gameDirectory,
                             const GameFileDigests& digests) {
  std::vector<std::string> paths;
  if (!packetPaths(packet, gameDirectory, paths))
    return crypto::digestToHex(static_cast<const std::uint8_t*>(nullptr));
  crypto::DigestArea sum{};
  for (const std::string& path : paths) {
    const crypto::FileSha256* file = digests.find(path);
    if (file == nullptr || file->read != crypto::FileRead::Complete)
      return crypto::digestToHex(static_cast<const std::uint8_t*>(nullptr));
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] ^= file->digest[i];
  }
  return crypto::digestToHex(sum.data());
}

// Reads the files of all the packets together, then sorts each packet, in
// file order, into the present or the needed ones.
void sortPackets(std::vector<PacketEntry>& packets, const std::string& gameDirectory,
                 GameFileDigests& digests, VersionRecord& record) {
  std::vector<std::string> paths;
  for (const PacketEntry& packet : packets) {
    std::vector<std::string> own;
    if (packetPaths(packet, gameDirectory, own)) paths.insert(paths.end(), own.begin(), own.end());
  }
  digests.digestAll(paths);
  for (PacketEntry& packet : packets) {
    if (packetDigestFrom(packet, gameDirectory, digests) == packet.digest) {
      record.presentPackets.push_back(std::move(packet));
    } else {
      record.neededPackets.push_back(std::move(packet));
    }
  }
}

}  // namespace

std::string packetDigestOnDisk(const PacketEntry& packet, const std::string& gameDirectory) {
  GameFileDigests digests;
  std::vector<std::string> paths;
  if (packetPaths(packet, gameDirectory, paths)) digests.digestAll(paths);
  return packetDigestFrom(packet, gameDirectory, digests);
}

VersionRecord parseVersionText(const char* text, const std::string& gameDirectory, GameFileDigests* digests) {
  std::vector<PacketEntry> closed;
  VersionRecord record = formats::readVersionText(text, closed);
  // The packets closed before a format error are sorted all the same, as
  // they were when each was digested at its closing line.
  GameFileDigests forThisText;
  sortPackets(closed, gameDirectory, digests != nullptr ? *digests : forThisText, record);
  return record;
}

}  // namespace engine
