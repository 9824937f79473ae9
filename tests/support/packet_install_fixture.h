// Packets built with the archive writer and installed with the engine into a
// game directory game/ below a test's own working directory.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/packet_install.h"
#include "support/random_bytes.h"  // the packets' members
#include "support/temp_dir.h"

namespace testing_support {

using PacketBytes = std::vector<unsigned char>;
// A packet's members: name and plain content.
using PacketMembers = std::vector<std::pair<std::string, std::string>>;

// The members' names, in their order.
std::vector<std::string> namesOf(const PacketMembers& members);

// A small patch: a program, a text of a few KiB, an empty file and a file at
// the top of the game directory.
extern const PacketMembers kPatch;

// Builds the stored archive <dir>/out/T1_<name> from the members (their
// sources written below <dir>/src/) and returns its bytes.
PacketBytes storedPacket(const std::string& dir, const std::string& name, const PacketMembers& members);

// The contents with the stored archive's size and digest, as the version
// file of a release names them.
engine::PacketContents vouched(engine::PacketContents contents, const PacketBytes& body);

// A working directory of its own with an empty game/, and the options of an
// update run that is not a full update (restored after the test).
class PacketInstallTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // storedPacket in the publisher's directory `dir` (pub/ unless named).
  static PacketBytes packet(const std::string& name, const PacketMembers& members,
                            const std::string& dir = "pub");

  // Installs into game/ (status text in status_) and returns to the test's
  // directory.
  bool install(PacketBytes body, const std::string& localName, const engine::PacketContents& expected);

  // As install, from the stored archive in a file of its own outside game/
  // (installPacketFile).
  bool installFile(const PacketBytes& body, const std::string& localName,
                   const engine::PacketContents& expected,
                   const engine::InstallProgress& progress = engine::InstallProgress());

  // The regular files in game/, sorted, updater.log left out.
  static std::vector<std::string> gameFiles();

  ScopedTempCwd cwd_;
  std::u16string status_;
};

}  // namespace testing_support
