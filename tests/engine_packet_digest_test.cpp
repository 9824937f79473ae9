// What protects a downloaded packet beyond the XOR of its members' digests:
// the stored archive's SHA-256 in the version file and the plain size an
// unvouched header may ask for. (The layouts the readers accept are
// formats_archive_layout_test's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/options.h"
#include "archive/scramble.h"
#include "builder/archive_writer.h"
#include "builder/publisher_modes.h"
#include "crypto/digest.h"
#include "engine/packet_install.h"
#include "engine/packets_on_disk.h"
#include "formats/archive_reader.h"
#include "support/builder_release_env.h"
#include "support/crypto_openssl.h"
#include "support/file_text.h"
#include "support/packet_install_fixture.h"
#include "support/temp_dir.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;
using Bytes = testing_support::PacketBytes;
using Members = std::vector<std::pair<std::string, std::string>>;
using Bits = std::bitset<256>;

Bits installedDigest(const std::string& path, std::string content) {
  if (!archive::keepsPlainForm(path)) {
    archive::scrambleBuffer(path, reinterpret_cast<unsigned char*>(content.data()), content.size());
  }
  const crypto::DigestArea d = crypto::sha256OfBuffer(content.data(), content.size());
  Bits bits;
  for (std::size_t i = 0; i < 256; ++i) bits[i] = (d[i / 8] >> (i % 8)) & 1;
  return bits;
}

std::string hexOf(const Bits& bits) {
  crypto::DigestArea d{};
  for (std::size_t i = 0; i < 256; ++i) d[i / 8] |= std::uint8_t(bits[i] << (i % 8));
  return crypto::digestToHex(d.data());
}

Bits packetDigest(const Members& members) {
  Bits sum;
  for (const auto& member : members) sum ^= installedDigest(member.first, member.second);
  return sum;
}

using testing_support::namesOf;

// Which of `columns` XOR to `target`: Gaussian elimination over GF(2). False
// when the target lies outside their span.
template <std::size_t N>
bool solveXor(const std::vector<Bits>& columns, const Bits& target, std::bitset<N>& chosen) {
  // Each pivot row: a combination of columns (which ones, and their XOR).
  std::vector<std::pair<Bits, std::bitset<N>>> pivots(256);
  std::vector<bool> havePivot(256, false);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    Bits value = columns[c];
    std::bitset<N> uses;
    uses[c] = true;
    for (std::size_t bit = 0; bit < 256 && value.any(); ++bit) {
      if (!value[bit]) continue;
      if (!havePivot[bit]) {
        pivots[bit] = {value, uses};
        havePivot[bit] = true;
        break;
      }
      value ^= pivots[bit].first;
      uses ^= pivots[bit].second;
    }
  }
  Bits rest = target;
  chosen.reset();
  for (std::size_t bit = 0; bit < 256; ++bit) {
    if (!rest[bit]) continue;
    if (!havePivot[bit]) return false;
    rest ^= pivots[bit].first;
    chosen ^= pivots[bit].second;
  }
  return true;
}

// A publisher tree in pub/, an attacker's in evil/, the game directory in game/.
class PacketDigest : public testing_support::PacketInstallTest {
 protected:
  // The SHA-256 of bytes as the openssl command line computes it.
  static std::string opensslDigest(const Bytes& bytes) {
    testing_support::writeFileBytes("digest-input.bin", std::string(bytes.begin(), bytes.end()));
    return testing_support::opensslFileDigest("sha256", "digest-input.bin");
  }
};

constexpr std::size_t kForgedMembers = 300;

// The publisher's packet of 300 files, and an attacker's archive with the same
// member names whose installed forms XOR to the same packet digest: the
// attacker's Game.exe is fixed, and for every other member one of two
// contents is picked by solving the linear system over GF(2).
TEST_F(PacketDigest, AForgedPacketWithTheSameXorIsRefusedByTheArchiveDigest) {
  if (!testing_support::opensslAvailable()) GTEST_SKIP() << "no openssl command line";
  Members genuine = {{"bin/Game.exe", "MZ the publisher's game"}};
  for (std::size_t i = 1; i < kForgedMembers; ++i) {
    genuine.push_back({"data/f" + std::to_string(i) + ".dat", "genuine content " + std::to_string(i)});
  }
  const Bits published = packetDigest(genuine);

  Members forged = {{"bin/Game.exe", "MZ the attacker's game"}};
  std::vector<std::string> second;
  Bits target = published ^ installedDigest(forged[0].first, forged[0].second);
  std::vector<Bits> differences;
  std::mt19937 random(20240601);
  for (std::size_t i = 1; i < kForgedMembers; ++i) {
    const std::string& name = genuine[i].first;
    const std::string a = "attacker " + std::to_string(random());
    const std::string b = "attacker " + std::to_string(random());
    forged.push_back({name, a});
    second.push_back(b);
    target ^= installedDigest(name, a);
    differences.push_back(installedDigest(name, a) ^ installedDigest(name, b));
  }
  std::bitset<kForgedMembers> chosen;
  ASSERT_TRUE(solveXor(differences, target, chosen)) << "299 random differences span GF(2)^256 but for 2^-43";
  for (std::size_t i = 0; i + 1 < kForgedMembers; ++i) {
    if (chosen[i]) forged[i + 1].second = second[i];
  }
  ASSERT_EQ(hexOf(packetDigest(forged)), hexOf(published));
  ASSERT_NE(forged, genuine);

  const Bytes genuineBody = packet("install_1.gar", genuine);
  const Bytes forgedBody = packet("install_1.gar", forged, "evil");
  const std::string archiveDigest = opensslDigest(genuineBody);
  ASSERT_EQ(archiveDigest.size(), 64u);

  // Without the archive digest (version files of older builders) the XOR is
  // all there is, and the forgery passes it.
  const PacketContents xorOnly{namesOf(genuine), hexOf(published), "", 0};
  EXPECT_TRUE(install(forgedBody, "T1_install_1.gar", xorOnly))
      << std::string(status_.begin(), status_.end());
  EXPECT_EQ(testing_support::readFileBytes("game/bin/Game.exe"), "MZ the attacker's game");

  // With it, the forgery is refused before anything is written, whatever
  // size it claims; the genuine archive installs.
  std::string upper = archiveDigest;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  Bytes flipped = genuineBody;
  flipped[flipped.size() / 2] ^= 1;
  const Bytes shorter(genuineBody.begin(), genuineBody.end() - 1);
  const std::u16string digestText =
      u"Packet archive digest differs from the version file\nArchive: T1_install_1.gar";
  const std::u16string sizeText =
      u"Packet archive size differs from the version file\nArchive: T1_install_1.gar";
  const struct {
    const char* what;
    const Bytes& body;
    std::size_t signedSize;
    std::u16string status;
  } refused[] = {
      {"forged, the genuine size", forgedBody, genuineBody.size(),
       forgedBody.size() == genuineBody.size() ? digestText : sizeText},
      {"forged, its own size", forgedBody, forgedBody.size(), digestText},
      {"one bit flipped", flipped, genuineBody.size(), digestText},
      {"one byte short", shorter, genuineBody.size(), sizeText},
      {"one byte short, its own size", shorter, shorter.size(), digestText},
  };
  for (const auto& c : refused) {
    fs::remove_all("game");
    fs::create_directories("game/bin");
    testing_support::writeFileBytes("game/bin/Game.exe", "old game");
    status_.clear();
    EXPECT_FALSE(install(c.body, "T1_install_1.gar",
                         {namesOf(genuine), hexOf(published), archiveDigest, c.signedSize}))
        << c.what;
    EXPECT_EQ(status_, c.status) << c.what;
    EXPECT_EQ(gameFiles(), std::vector<std::string>{"bin/Game.exe"}) << c.what;
    EXPECT_EQ(testing_support::readFileBytes("game/bin/Game.exe"), "old game") << c.what;
  }
  status_.clear();
  EXPECT_TRUE(install(genuineBody, "T1_install_1.gar",
                      {namesOf(genuine), hexOf(published), upper, genuineBody.size()}))
      << std::string(status_.begin(), status_.end());
  EXPECT_EQ(testing_support::readFileBytes("game/bin/Game.exe"), "MZ the publisher's game");
  EXPECT_EQ(gameFiles().size(), kForgedMembers);
}

// The release builder names each stored archive's SHA-256 and size as the
// third and fourth tokens of its packet header; the parser reads them back.
TEST_F(PacketDigest, TheReleaseBuilderWritesEachArchivesDigest) {
  if (!testing_support::opensslAvailable()) GTEST_SKIP() << "no openssl command line";
  fs::create_directories("rel/src/data");
  fs::create_directories("rel/out");
  testing_support::writeFileBytes("rel/src/Game.exe", "MZ game");
  testing_support::writeFileBytes("rel/src/data/a.txt", "level a");
  testing_support::writeFileBytes("rel/old_version.txt",
                                  "MagicVersionFile\r\n" + std::string(64, 'a') + " host/u/updater.exe\r\n");
  builder::ReleaseRequest request = testing_support::releaseRequest("rel/");
  request.tag = "T7";
  request.url = "host/packets";
  std::u16string errors;
  builder::runReleaseBuilder(request, errors);
  ASSERT_EQ(errors, u"");

  const std::string text = testing_support::readFileBytes(request.newVersion);
  // The packet header lines, split at blanks: the first non-empty line from
  // line 5 on, then each first line after an empty one.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  std::vector<std::vector<std::string>> headers;
  bool inBlock = false;
  for (std::size_t i = 5; i < lines.size(); ++i) {
    if (lines[i].empty() || inBlock) {
      inBlock = !lines[i].empty();
      continue;
    }
    inBlock = true;
    std::vector<std::string> tokens;
    for (std::size_t p = 0; p <= lines[i].size();) {
      const std::size_t blank = std::min(lines[i].find(' ', p), lines[i].size());
      tokens.push_back(lines[i].substr(p, blank - p));
      p = blank + 1;
    }
    headers.push_back(tokens);
  }
  ASSERT_EQ(headers.size(), 2u);  // the (empty) patch and one install packet
  const char* archives[] = {"T7_patch.gar", "T7_install_1.gar"};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string path = std::string("rel/out/") + archives[i];
    ASSERT_EQ(headers[i].size(), 4u) << archives[i];
    EXPECT_EQ(headers[i][1], std::string("host/packets/") + archives[i]);
    EXPECT_EQ(headers[i][2], std::to_string(fs::file_size(path)));
    EXPECT_EQ(headers[i][3], testing_support::opensslFileDigest("sha256", path)) << archives[i];
  }
  const formats::VersionRecord record = parseVersionText(text.c_str(), "rel/src");
  ASSERT_FALSE(record.failed);
  ASSERT_EQ(record.neededPackets.size(), 1u);
  EXPECT_EQ(record.neededPackets[0].archiveDigest, headers[1][3]);
}

// A header may ask for up to 4 GiB. Unless the archive digest vouches for the
// archive, a plain size above the production limit fails as a memory error
// before anything is allocated or written.
TEST_F(PacketDigest, AnUnvouchedHeaderCannotAskForAHugePlainBuffer) {
  if (!testing_support::opensslAvailable()) GTEST_SKIP() << "no openssl command line";
  const Members members = {{"data/a.txt", "level a"}};
  Bytes genuine = packet("patch.gar", members);
  // The stored header is scrambled: XOR in the difference to the new size.
  auto withPlainSize = [&](std::uint64_t size) {
    Bytes body = genuine;
    archive::scrambleBuffer("T1_patch.gar", body.data(), body.size());
    for (int i = 0; i < 4; ++i) body[std::size_t(i)] = static_cast<unsigned char>((size >> (8 * i)) & 0xff);
    archive::scrambleBuffer("T1_patch.gar", body.data(), body.size());
    return body;
  };
  const PacketContents expected{namesOf(members), hexOf(packetDigest(members)), "", 0};
  for (const std::uint64_t size :
       {std::uint64_t(0xffffffffu), std::uint64_t(formats::kDefaultPlainArchiveSizeLimit) + 1}) {
    status_.clear();
    EXPECT_FALSE(install(withPlainSize(size), "T1_patch.gar", expected)) << size;
    EXPECT_EQ(status_, u"Decompression Error -3\nArchive: T1_patch.gar") << size;
    EXPECT_TRUE(gameFiles().empty()) << size;
  }
  // The same header with the publisher's digest of the body is taken as is.
  if (sizeof(void*) < 8) return;  // no room for the buffer in a 32-bit process
  const Bytes vouched = withPlainSize(std::uint64_t(formats::kDefaultPlainArchiveSizeLimit) + 1);
  status_.clear();
  EXPECT_TRUE(
      install(vouched, "T1_patch.gar",
              {namesOf(members), hexOf(packetDigest(members)), opensslDigest(vouched), vouched.size()}))
      << std::string(status_.begin(), status_.end());
  EXPECT_EQ(gameFiles(), std::vector<std::string>{"data/a.txt"});
}

}  // namespace
