/*
 * Builds packets with the archive writer and installs them with the engine into game/.
 * storedPacket writes the members out as source files, has them archived and reads the archive
 * back; vouched then puts the size and SHA-256 of those bytes into the expected contents. install
 * hands the packet over from memory, installFile from a file. Both enter game/ just for the engine
 * call, since the other paths here are relative to the test's directory.
 */
#include "support/packet_install_fixture.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "app/options.h"
#include "builder/archive_writer.h"
#include "crypto/digest.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"

using namespace engine;

namespace testing_support {

namespace fs = std::filesystem;

const PacketMembers kPatch = {
    {"bin/game.exe", "MZ executable"},
    {"data/level.txt", std::string(3000, 'l')},
    {"data/empty.dat", ""},
    {"readme", "read me"},
};

std::vector<std::string> namesOf(const PacketMembers& members) {
  std::vector<std::string> names;
  for (const auto& member : members) names.push_back(member.first);
  return names;
}

PacketBytes storedPacket(const std::string& dir, const std::string& name, const PacketMembers& members) {
  std::vector<builder::FileRecord> records;
  for (const auto& member : members) {
    const fs::path source = fs::path(dir) / "src" / member.first;
    // Member names may hold directories: bin/game.exe needs src/bin first.
    fs::create_directories(source.parent_path());
    writeFileBytes(source.string(), member.second);
    // The record carries the plain size in 32 bits, 3000 for data/level.txt.
    records.push_back({"", member.first, true, static_cast<std::uint32_t>(member.second.size())});
  }
  fs::create_directories(dir + "/out");
  builder::ReleaseRequest place;
  place.source = dir + "/src/";
  place.target = dir + "/out/";
  place.tag = "T1";
  builder::Reports errors;
  // A size of 0 means that the writer failed; the first report then becomes the failure message.
  EXPECT_GT(builder::writeArchive(place, name, records, errors), 0u)
      << (errors.empty() ? std::string() : errors.front().text());
  // The stored name is the tag, an underscore and the name: "a.pak" is read from out/T1_a.pak.
  const std::string stored = readFileBytes(dir + "/out/T1_" + name);
  return PacketBytes(stored.begin(), stored.end());
}

PacketContents vouched(PacketContents contents, const PacketBytes& body) {
  contents.size = body.size();
  contents.archiveDigest = crypto::digestToHex(crypto::sha256OfBuffer(body.data(), body.size()).data());
  return contents;
}

void PacketInstallTest::SetUp() { fs::create_directories("game"); }

// Goes back even if a test ended while still inside game/, and does so before cwd_ is destroyed.
void PacketInstallTest::TearDown() { fs::current_path(cwd_.path()); }

PacketBytes PacketInstallTest::packet(const std::string& name, const PacketMembers& members,
                                      const std::string& dir) {
  return storedPacket(dir, name, members);
}

bool PacketInstallTest::install(PacketBytes body, const std::string& localName,
                                const PacketContents& expected) {
  fs::current_path("game");
  // body is this call's own copy, so the caller's packet stays as it was whatever happens to the
  // buffer.
  const bool ok = installPacketBody(appSinks(), body.data(), body.size(), localName, expected, status_);
  fs::current_path(cwd_.path());
  return ok;
}

bool PacketInstallTest::installFile(const PacketBytes& body, const std::string& localName,
                                    const PacketContents& expected, const InstallProgress& progress) {
  // Made absolute before entering game/, where a relative name would point to another place.
  const fs::path stored = fs::absolute("stored_" + localName);
  writeFileBytes(stored.string(), std::string(body.begin(), body.end()));
  fs::current_path("game");
  const bool ok =
      installPacketFile(appSinks(), {stored.string(), body.size()}, localName, expected, status_, progress);
  fs::current_path(cwd_.path());
  fs::remove(stored);
  return ok;
}

std::vector<std::string> PacketInstallTest::gameFiles() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator("game")) {
    // Forward slashes on every system let tests compare with names such as "bin/game.exe". Only an
    // updater.log directly in game/ is left out; one in a subdirectory has its path in the name
    // and is listed.
    const std::string name = fs::relative(entry.path(), "game").generic_string();
    if (entry.is_regular_file() && name != "updater.log") files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testing_support
