// The check over many game files of all sizes, listed by several version files
// of a walk back: which packets are present must follow from the files'
// SHA-256 digests as an outside oracle gives them (Python's hashlib, for the
// contents made here), and every file is read once per run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/update_decision.h"
#include "support/file_text.h"
#include "support/hex_xor.h"
#include "support/temp_dir.h"
#include "support/version_text.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;

// One file content: its size, the seed of its bytes, and its SHA-256 as
// hashlib.sha256 gives it for the same bytes.
struct Content {
  std::size_t size;
  std::uint32_t seed;
  const char* sha256;
};

// Sizes around the SHA-256 block, the 4 KiB and 256 KiB read pieces, and
// larger files that take many reads.
const Content kContents[] = {
    {0, 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1, 2, "333e0a1e27815d0ceee55c473fe3dc93d56c63e3bee2b3b4aee8eed6d70191a3"},
    {64, 3, "8f871b5309a92b378b89a507f18088d5625a1e403327a961d8c40a002885b9dd"},
    {4097, 4, "82ad9f98b67bf5f86126bb8a6635ae2ee740244d0471078ecc9970db484cf3db"},
    {4097, 104, "f1b7cff6178891a1c912ea25e01b62466d3cd6244c4a363f1531af3e46b7fece"},
    {262143, 5, "94f02f559f8207e5be225674f7b141ad4b56dc64dc8cc79a3c25aa98e158d45e"},
    {262144, 6, "0a8c708fb2d283c77e7b3a9ebc51d996b3bf692aa6ca4c4d6d82520f8c42549d"},
    {262145, 7, "37d4430786787c353c28c58ce974809ddc0685e670089aa44dcb4e1b9cbafb57"},
    {1048579, 8, "9aca1ff8c09971f434322c0b789234dc238ad7174622184a6b9edab4e712ae10"},
    {2000000, 9, "7d3a007927a168da372173974bed5c6f8bd3861cc87cd8c3ba81bb85d98fc70d"},
    {300000, 10, "eb72d678f25bac5d1129cc91c28c7609c4dfc4b511de7d201b27ae3143769edf"},
    {300000, 110, "44a6e223d36f0d131481a72102cdf94aedc9b861bfe3485fbb4ee49e778ce387"},
    {100, 11, "d22c99189c7b8e901e9f9752348d9992aed74460e14dcc08817fddc208eaeffb"},
    {5000, 12, "3e4e7b32b4e1291ea76220553d668beafe978625d6fa2f0e72bc30f7c0f91e12"},
};

// The bytes the oracle digested: x = seed * 2654435761 + 1, then per byte
// x = x * 1664525 + 1013904223 and the byte is x's top eight bits.
std::string bytesOf(const Content& content) {
  std::string bytes(content.size, '\0');
  std::uint32_t x = content.seed * 2654435761u + 1u;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return bytes;
}

const std::string kUpdaterDigest(64, 'e');

// A packet as a version file lists it: its files, and the contents whose
// digests the published packet digest is made of (one per listed file).
struct Packet {
  std::string name;
  std::vector<std::string> files;
  std::vector<int> contents;
};

std::string versionText(int number, const std::string& previous, const std::vector<Packet>& packets) {
  std::vector<testing_support::ListedPacket> listed;
  for (const Packet& packet : packets) {
    std::vector<std::string> digests;
    for (int c : packet.contents) digests.push_back(kContents[c].sha256);
    listed.push_back({packet.name, testing_support::hexXor(digests), packet.files});
  }
  return testing_support::versionText(kUpdaterDigest, number, previous, listed);
}

std::string gameFile(int n) {
  return "data/" + std::string(n < 6 ? "low/" : "high/") + "f" + std::to_string(n) + ".dat";
}

}  // namespace

// On disk: version 1, whose patch changed f3 and f9 (contents 3 and 10);
// version 2 changes them again (contents 4 and 11). Version 2's packets:
// the patch is needed, install_1 is present, install_2 holds a changed file,
// install_3 lists f10 twice (the two cancel in the XOR) and is present,
// install_4 lists a file that is missing and is needed although the XOR of
// its other file matches. Version 1 is wholly on disk, so the walk ends there
// and the patch of version 2 is fetched. Every row must come out the same;
// in the last one the files of version 2 are gone by the time version 1 is
// looked at: a run reads each file once, so the walk still sees what the
// disk held when the check began.
TEST(CheckDigests, AWalkBackOverSharedFilesFollowsTheOracleDigests) {
  const std::map<int, int> disk = {{0, 0}, {1, 1}, {2, 2}, {3, 3},  {4, 5},   {5, 6},
                                   {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 12}, {11, 13}};
  const std::string v2 = versionText(
      2, "version1.txt",
      {{"patch2.gar", {gameFile(3), gameFile(9)}, {4, 11}},
       {"install2_1.gar", {gameFile(0), gameFile(1), gameFile(2), gameFile(4), gameFile(5)}, {0, 1, 2, 5, 6}},
       {"install2_2.gar",
        {gameFile(6), gameFile(7), gameFile(8), gameFile(9), gameFile(10)},
        {7, 8, 9, 11, 12}},
       {"install2_3.gar", {gameFile(10), gameFile(10), gameFile(1)}, {1}},
       {"install2_4.gar", {gameFile(2), "data/missing.dat"}, {2}}});
  std::vector<std::string> allFiles;
  std::vector<int> allContents;
  for (int n = 0; n <= 10; ++n) {
    allFiles.push_back(gameFile(n));
    allContents.push_back(disk.at(n));
  }
  const std::string v1 = versionText(1, "version0.txt",
                                     {{"patch1.gar", {gameFile(3), gameFile(9)}, {3, 10}},
                                      {"install1_1.gar", allFiles, allContents},
                                      {"install1_2.gar", {gameFile(11)}, {13}}});
  const std::string v0 = versionText(0, "", {{"patch0.gar", {gameFile(0)}, {0}}});

  struct Row {
    const char* what;
    bool fullUpdate;
    bool removeNewestFilesAfterReading;
  } rows[] = {
      {"update run", true, false},
      {"check run", false, false},
      {"files gone after the first version file", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing_support::ScopedTempCwd cwd;
    for (const auto& [n, c] : disk) {
      fs::create_directories(fs::path(gameFile(n)).parent_path());
      testing_support::writeFileBytes(gameFile(n), bytesOf(kContents[c]));
    }
    DecisionSettings settings;
    settings.fullUpdateMode = row.fullUpdate;
    UpdateDecision decision;
    decision.ownDigest = kUpdaterDigest;
    std::vector<std::string> fetched;
    const VersionStep step =
        runUpdateDecision(decision, v2, settings, [&](const std::string& name, std::string& text) {
          fetched.push_back(name);
          if (row.removeNewestFilesAfterReading) {
            for (int n = 0; n <= 10; ++n) fs::remove(gameFile(n));
          }
          text = name == "version1.txt" ? v1 : v0;
          return true;
        });
    EXPECT_EQ(step.outcome, VersionOutcome::CheckDone);
    ASSERT_EQ(decision.versionChain.size(), 1u);
    EXPECT_EQ(testing_support::urlsOf(decision.versionChain[0].neededPackets),
              (std::vector<std::string>{"host:80/p/patch2.gar", "host:80/p/install2_2.gar",
                                        "host:80/p/install2_4.gar"}));
    EXPECT_EQ(testing_support::urlsOf(decision.versionChain[0].presentPackets),
              (std::vector<std::string>{"host:80/p/install2_1.gar", "host:80/p/install2_3.gar"}));
    if (row.fullUpdate) {
      EXPECT_EQ(fetched, std::vector<std::string>{"version1.txt"});
      EXPECT_EQ(testing_support::urlsOf(decision.downloadList),
                std::vector<std::string>{"host:80/p/patch2.gar"});
    } else {
      EXPECT_TRUE(fetched.empty());
      EXPECT_EQ(decision.packetCount, 3);
      EXPECT_TRUE(decision.downloadList.empty());
    }
  }
}
