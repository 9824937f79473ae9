// A packet of about 3 GiB plain whose first member lies past 2 GiB, installed
// from its file byte for byte: on the 32-bit builds every size and offset
// beyond 2 and 4 GiB goes through the install. The stream and the members'
// digests come from Python (bz2, hashlib), the installed files' digests from
// sha256sum. Takes minutes (ctest label "large").
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "crypto/digest.h"
#include "engine/packet_install.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/hex_xor.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string commandOutput(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(PacketLarge, AThreeGiBPacketWithAMemberPast2GiBInstallsByteForByte) {
  if (std::system("python3 -c \"import bz2\"") != 0) GTEST_SKIP() << "python3 with bz2 not reachable";
  testing_support::ScopedTempCwd cwd;
  std::istringstream listing(
      commandOutput("python3 " UPDATER_SOURCE_DIR "/tests/engine_packet_large_fixture.py stream.bz2"));
  std::string word;
  std::uint64_t plainSize = 0;
  ASSERT_TRUE(listing >> word >> plainSize);
  ASSERT_EQ(word, "plain");
  struct Member {
    std::string name;
    std::uint64_t size;
    std::string sha256;
  };
  std::vector<Member> members;
  for (Member m; listing >> m.name >> m.size >> m.sha256;) members.push_back(m);
  ASSERT_EQ(members.size(), 2u);
  ASSERT_GT(members[0].size, std::uint64_t{2} << 30);

  // The stored archive: the plain size, the stream, scrambled with its name.
  const std::string stream = testing_support::readFileBytes("stream.bz2");
  std::string stored;
  for (int i = 0; i < 4; ++i) stored += static_cast<char>(plainSize >> (8 * i) & 0xff);
  stored += stream;
  archive::scrambleBuffer("T1_large.gar", reinterpret_cast<unsigned char*>(stored.data()), stored.size());
  testing_support::writeFileBytes("T1_large.gar", stored);
  engine::PacketContents expected;
  for (const Member& m : members) expected.files.push_back(m.name);
  expected.digest = testing_support::hexXor({members[0].sha256, members[1].sha256});
  expected.size = stored.size();
  expected.archiveDigest = crypto::digestToHex(crypto::sha256OfBuffer(stored.data(), stored.size()).data());

  fs::create_directories("game");
  fs::current_path("game");
  std::u16string status;
  std::uint64_t done = 0;
  const bool ok = engine::installPacketFile(
      testing_support::appSinks(), {fs::absolute("../T1_large.gar").string(), stored.size()}, "T1_large.gar",
      expected, status, [&](std::uint64_t bytes) { done = bytes; });
  fs::current_path(cwd.path());
  EXPECT_TRUE(ok);
  EXPECT_EQ(status, u"");
  EXPECT_EQ(done, stored.size());
  for (const Member& m : members) {
    EXPECT_EQ(fs::file_size("game/" + m.name), m.size) << m.name;
    EXPECT_EQ(commandOutput("sha256sum game/" + m.name).substr(0, 64), m.sha256) << m.name;
  }
}

}  // namespace
