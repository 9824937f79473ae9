// A packet install cut off by a real SIGKILL, and one that meets a full disk
// (RLIMIT_FSIZE), each in a child process of its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/packet_install.h"
#include "support/digests.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/packet_install_fixture.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;
using Bytes = testing_support::PacketBytes;
using Members = testing_support::PacketMembers;
using testing_support::installedForm;
using testing_support::namesOf;
using testing_support::packetDigest;
using testing_support::randomBytes;
using testing_support::vouched;

class PacketStreamCut : public testing_support::PacketInstallTest {
 protected:
  // Four members of 1.5 MiB that do not compress: the archive file is read
  // in several pieces while they are written.
  void SetUp() override {
    PacketInstallTest::SetUp();
    fs::create_directories("game/data");
    for (int i = 0; i < 4; ++i) {
      const std::string name = "data/m" + std::to_string(i) + ".dat";
      members_.push_back({name, randomBytes(1536 * 1024, 10u + i)});
      testing_support::writeFileBytes("game/" + name, "old " + name);
    }
    body_ = packet("big.gar", members_);
    expected_ = vouched({namesOf(members_), packetDigest(members_)}, body_);
    testing_support::writeFileBytes("stored.gar", std::string(body_.begin(), body_.end()));
  }

  // Runs the install in a child in game/, which `prepare` sets up first;
  // its wait status.
  template <typename Prepare, typename Progress>
  int installInChild(Prepare prepare, Progress progress) {
    const std::string stored = fs::absolute("stored.gar").string();
    const pid_t child = fork();
    if (child == 0) {
      if (chdir("game") != 0) _exit(3);
      prepare();
      std::u16string status;
      const bool ok = installPacketFile(testing_support::appSinks(), {stored, body_.size()}, "T1_big.gar",
                                        expected_, status, progress);
      testing_support::writeFileBytes("../status.txt", std::string(status.begin(), status.end()));
      std::string listing;
      for (const auto& entry : fs::recursive_directory_iterator("."))
        if (entry.is_regular_file() && entry.path().filename() != "updater.log")
          listing += entry.path().lexically_relative(".").generic_string() + "\n";
      testing_support::writeFileBytes("../listing.txt", listing);
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
  }

  // Each member holds its old content or its whole new one; the count of new.
  int checkOldOrNew() {
    int renewed = 0;
    for (const auto& member : members_) {
      const std::string content = testing_support::readFileBytes("game/" + member.first);
      if (content == installedForm(member.first, member.second))
        ++renewed;
      else
        EXPECT_EQ(content, "old " + member.first);
    }
    return renewed;
  }

  Members members_;
  Bytes body_;
  PacketContents expected_;
};

TEST_F(PacketStreamCut, AKillWhileUnpackingLeavesOldOrNewFilesAndTheNextInstallEndsIt) {
  // Killed once half the archive is read: some members are in place, one is
  // being written beside its old file.
  const int status = installInChild([] {},
                                    [this](std::uint64_t done) {
                                      if (done >= body_.size() / 2) raise(SIGKILL);
                                    });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  const int renewed = checkOldOrNew();
  EXPECT_GT(renewed, 0);
  EXPECT_LT(renewed, 4);

  EXPECT_TRUE(installFile(body_, "T1_big.gar", expected_));
  EXPECT_EQ(status_, u"");
  EXPECT_EQ(checkOldOrNew(), 4);
  EXPECT_EQ(gameFiles().size(), members_.size());  // no temporary left beside them
}

TEST_F(PacketStreamCut, AFullDiskFailsTheMemberAndLeavesNoTemporary) {
  // Room for less than the first member.
  const int status = installInChild(
      [] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1024 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
      },
      [](std::uint64_t) {});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testing_support::readFileBytes("status.txt"),
            "fail file update\ndata/m0.dat\nArchive: T1_big.gar");
  EXPECT_EQ(checkOldOrNew(), 0);
  EXPECT_EQ(gameFiles().size(), members_.size());  // the temporary is gone
}

}  // namespace

namespace {

// Makes this process root of a user namespace with a mount namespace of its
// own and mounts a tmpfs of `bytes` on `directory`; false where the system
// gives no such namespace.
bool mountSmallDisk(const char* directory, const std::string& bytes) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  return mount("tmpfs", directory, "tmpfs", 0, ("size=" + bytes).c_str()) == 0;
}

TEST_F(PacketStreamCut, AMemberLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsWritten) {
  // game/ is a disk of 1 MiB holding one old file; the members take 1.5 MiB.
  const int status = installInChild(
      [] {
        if (chdir("..") != 0 || !mountSmallDisk("game", "1m")) _exit(4);
        testing_support::writeFileBytes("game/old.txt", "old");
        if (chdir("game") != 0) _exit(3);
      },
      [](std::uint64_t) {});
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "no user and mount namespace for a small disk here";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string text = testing_support::readFileBytes("status.txt");
  EXPECT_EQ(text.rfind("Not enough free disk space to unpack the packet: 1572864 bytes needed, ", 0), 0u)
      << text;
  EXPECT_NE(text.find(" bytes free\nArchive: T1_big.gar"), std::string::npos) << text;
  EXPECT_EQ(testing_support::readFileBytes("listing.txt"), "old.txt\n");
}

}  // namespace
