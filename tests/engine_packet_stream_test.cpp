// A packet installed from its archive file (installPacketFile): piece by
// piece, byte for byte as the whole-body install, with its refusals.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "crypto/digest.h"
#include "engine/packet_install.h"
#include "support/digests.h"
#include "support/file_text.h"
#include "support/memory_limit.h"
#include "support/packet_install_fixture.h"
#include "support/test_platform.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;
using Bytes = testing_support::PacketBytes;
using Members = testing_support::PacketMembers;
using testing_support::installedForm;
using testing_support::kPatch;
using testing_support::namesOf;
using testing_support::packetDigest;
using testing_support::randomBytes;
using testing_support::vouched;

void putUint32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

// A stored archive made by hand: the plain size header, the plain bytes
// compressed (bzip2's own one-call compression), scrambled with the key.
Bytes handMadeArchive(std::uint32_t plainSizeHeader, const std::string& plain, const std::string& key) {
  std::vector<char> compressed(plain.size() + plain.size() / 100 + 600);
  unsigned int length = static_cast<unsigned int>(compressed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(compressed.data(), &length, const_cast<char*>(plain.data()),
                                     static_cast<unsigned int>(plain.size()), 9, 0, 0),
            BZ_OK);
  std::string stored;
  putUint32(stored, plainSizeHeader);
  stored.append(compressed.data(), length);
  Bytes bytes(stored.begin(), stored.end());
  archive::scrambleBuffer(key, bytes.data(), bytes.size());
  return bytes;
}

// A plain archive: each member's offset, name and 0; the end entry; the data.
std::string plainArchive(const Members& members) {
  std::size_t directory = 5;
  for (const auto& member : members) directory += 4 + member.first.size() + 1;
  std::string plain;
  std::size_t offset = directory;
  for (const auto& member : members) {
    putUint32(plain, static_cast<std::uint32_t>(offset));
    plain += member.first;
    plain += '\0';
    offset += member.second.size();
  }
  plain.append(5, '\0');
  for (const auto& member : members) plain += member.second;
  return plain;
}

// Packets of at least `bytes` stored bytes unpack on several cores while it
// lives: 0 for every packet, kNever for none.
class ParallelUnpackFrom {
 public:
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  explicit ParallelUnpackFrom(std::uint64_t bytes) : saved_(parallelUnpackMinBytes) {
    parallelUnpackMinBytes = bytes;
  }
  ~ParallelUnpackFrom() { parallelUnpackMinBytes = saved_; }
  ParallelUnpackFrom(const ParallelUnpackFrom&) = delete;
  ParallelUnpackFrom& operator=(const ParallelUnpackFrom&) = delete;

 private:
  std::uint64_t saved_;
};

using PacketStream = testing_support::PacketInstallTest;

TEST_F(PacketStream, APacketFromItsFileIsInstalledByteForByte) {
  // Members larger than a piece of the install (1 MiB), one of them plain;
  // many small ones whose lengths are no multiple of the keystream's 4 bytes;
  // one executable by the release's record.
  Members members = {{"bin/game.exe", randomBytes(2500000, 1)},
                     {"data/big.dat", randomBytes(3100001, 2) + std::string(1500000, 'z')},
                     {"tools/run", "#!/bin/sh\nexit 0\n"}};
  for (int i = 0; i < 150; ++i)
    members.push_back(
        {"small/f" + std::to_string(i) + ".txt", randomBytes(std::size_t(i) * 7 % 301, 100u + i)});
  const Bytes body = packet("patch.gar", members);
  PacketContents expected = vouched({namesOf(members), packetDigest(members)}, body);
  expected.forms.resize(members.size());
  expected.forms[2].executable = true;
  // Decompressed on the installing thread, and block by block on several.
  for (const std::uint64_t from : {ParallelUnpackFrom::kNever, std::uint64_t{0}}) {
    SCOPED_TRACE(from);
    const ParallelUnpackFrom parallel(from);
    fs::remove_all("game");
    fs::create_directories("game/data");
    testing_support::writeFileBytes("game/data/big.dat", "old");
    std::vector<std::uint64_t> progress;
    EXPECT_TRUE(
        installFile(body, "T1_patch.gar", expected, [&](std::uint64_t done) { progress.push_back(done); }));
    EXPECT_EQ(status_, u"");
    for (const auto& member : members) {
      EXPECT_EQ(testing_support::readFileBytes("game/" + member.first),
                installedForm(member.first, member.second))
          << member.first;
    }
    EXPECT_EQ(gameFiles().size(), members.size());  // nothing left beside them
    if (!testing_support::kTestsOnWindows) {
      EXPECT_NE(fs::status("game/tools/run").permissions() & fs::perms::owner_exec, fs::perms::none);
      EXPECT_EQ(fs::status("game/small/f1.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    // Reported as the file is read, up to its whole size.
    ASSERT_GT(progress.size(), 1u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), body.size());
  }
}

// Every refusal gives the text the whole-body install gives for the same
// bytes; those made before unpacking leave the game directory as it was.
TEST_F(PacketStream, RefusalsFromAFileReadAsFromTheBody) {
  const Bytes body = packet("patch.gar", kPatch);
  const PacketContents good = vouched({namesOf(kPatch), packetDigest(kPatch)}, body);
  std::vector<std::string> reordered = namesOf(kPatch);
  std::swap(reordered[0], reordered[1]);
  std::vector<std::string> fewer = namesOf(kPatch);
  fewer.pop_back();
  Members changed = kPatch;
  changed[3].second = "read me!";
  const Bytes cut(body.begin(), body.begin() + long(body.size() / 2));
  const std::string plain = plainArchive(kPatch);
  const Bytes tooLong = handMadeArchive(static_cast<std::uint32_t>(plain.size() - 3), plain, "T1_patch.gar");
  std::string gap = plainArchive({{"a", "x"}, {"b", "y"}});
  gap[0] = static_cast<char>(gap[0] + 1);  // the first member leaves a byte after the directory
  const Bytes badHeader = handMadeArchive(static_cast<std::uint32_t>(gap.size()), gap, "T1_patch.gar");
  const Members leaving = {{"../outside.txt", "x"}};
  const std::string leavingPlain = plainArchive(leaving);
  const Bytes leavingBody =
      handMadeArchive(static_cast<std::uint32_t>(leavingPlain.size()), leavingPlain, "T1_patch.gar");
  PacketContents otherSize = good;
  otherSize.size += 1;
  PacketContents otherArchive = good;
  otherArchive.archiveDigest = std::string(64, '0');
  const struct {
    const char* what;
    Bytes body;
    std::string localName;
    PacketContents expected;
    bool writesNothing;
  } cases[] = {
      {"wrong key", body, "t1_install_1.gar", good, true},
      {"other size", body, "T1_patch.gar", otherSize, true},
      {"other archive digest", body, "T1_patch.gar", otherArchive, true},
      {"cut off", cut, "T1_patch.gar", vouched({namesOf(kPatch), packetDigest(kPatch)}, cut), false},
      {"longer than its header", tooLong, "T1_patch.gar",
       vouched({namesOf(kPatch), packetDigest(kPatch)}, tooLong), false},
      {"gap after the directory", badHeader, "T1_patch.gar", vouched({{"a", "b"}, ""}, badHeader), true},
      {"members reordered", body, "T1_patch.gar", vouched({reordered, packetDigest(kPatch)}, body), true},
      {"member missing", body, "T1_patch.gar", vouched({fewer, packetDigest(kPatch)}, body), true},
      {"member leaving", leavingBody, "T1_patch.gar",
       vouched({namesOf(leaving), packetDigest(leaving)}, leavingBody), true},
      {"digest of other contents", body, "T1_patch.gar",
       vouched({namesOf(kPatch), packetDigest(changed)}, body), false},
      {"empty", Bytes(), "T1_patch.gar", good, true},
  };
  for (const std::uint64_t from : {ParallelUnpackFrom::kNever, std::uint64_t{0}}) {
    const ParallelUnpackFrom parallel(from);
    for (const auto& c : cases) {
      SCOPED_TRACE(from);
      fs::remove_all("game");
      fs::create_directories("game");
      testing_support::writeFileBytes("game/readme", "old readme");
      status_.clear();
      EXPECT_FALSE(install(c.body, c.localName, c.expected)) << c.what;
      const std::u16string fromBody = status_;
      fs::remove_all("game");
      fs::create_directories("game");
      testing_support::writeFileBytes("game/readme", "old readme");
      status_.clear();
      EXPECT_FALSE(installFile(c.body, c.localName, c.expected)) << c.what;
      EXPECT_EQ(status_, fromBody) << c.what;
      EXPECT_FALSE(status_.empty()) << c.what;
      if (c.writesNothing) {
        EXPECT_EQ(gameFiles(), std::vector<std::string>{"readme"}) << c.what;
        EXPECT_EQ(testing_support::readFileBytes("game/readme"), "old readme") << c.what;
      }
      for (const std::string& file : gameFiles()) EXPECT_EQ(file.find(".~new"), std::string::npos) << c.what;
    }
  }
}

// A packet whose plain form is far beyond what the install may hold: the
// address space allows 64 MiB more than the process has now. Unpacked on the
// installing thread, then again on several cores.
TEST_F(PacketStream, APacketLargerThanTheMemoryBoundInstalls) {
  if (!testing_support::canLimitAddressSpace()) GTEST_SKIP() << "no address space limit here";
  std::string content(std::size_t{160} << 20, '\0');
  for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
  // Blocks of random bytes as well, which the workers keep whole.
  const Members members = {
      {"huge.exe", content}, {"random.dat", randomBytes(std::size_t{12} << 20, 3)}, {"after.txt", "after"}};
  const Bytes body = packet("huge.gar", members);
  const PacketContents expected = vouched({namesOf(members), packetDigest(members)}, body);
  const std::string digest =
      crypto::digestToHex(crypto::sha256OfBuffer(content.data(), content.size()).data());
  content = std::string();
  ASSERT_TRUE(testing_support::limitAddressSpace(std::uint64_t{64} << 20));
  for (const std::uint64_t from : {ParallelUnpackFrom::kNever, std::uint64_t{0}}) {
    SCOPED_TRACE(from);
    const ParallelUnpackFrom parallel(from);
    fs::remove_all("game");
    fs::create_directories("game");
    status_.clear();
    EXPECT_TRUE(installFile(body, "T1_huge.gar", expected));
    EXPECT_EQ(status_, u"");
    EXPECT_EQ(crypto::digestToHex(crypto::sha256OfFile("game/huge.exe")), digest);
    EXPECT_EQ(testing_support::readFileBytes("game/after.txt"), installedForm("after.txt", "after"));
  }
}

}  // namespace
