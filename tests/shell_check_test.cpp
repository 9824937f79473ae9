#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "crypto/digest.h"
#include "platform/dynamic_library.h"
#include "support/built_programs.h"
#include "support/file_text.h"
#include "support/release_fixture.h"
#include "support/servers.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

const std::string kLibrary = startablePath(UPDATER_CHECK_LIBRARY);

using CheckVersionFn = bool (*)(std::string&, const char*);
using CancelFn = void (*)();

const std::string kRunningUpdater = "updater build 1";

// A host program: loads the library once, like a launcher would.
class ShellCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new platform::DynamicLibrary;
    if (library_->open(kLibrary)) {
      check_ = reinterpret_cast<CheckVersionFn>(library_->symbol("CheckVersion"));
      cancel_ = reinterpret_cast<CancelFn>(library_->symbol("CancelCheckVersion"));
    }
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(check_, nullptr) << kLibrary << ": " << library_->error();
    ASSERT_NE(cancel_, nullptr);
    writeFileBytes("updater.exe", kRunningUpdater);
  }

  ReleasePublisher publish(const TestServers& servers) {
    ReleasePublisher p = freshReleaseArea(servers.www, servers.httpPort, "c", kRunningUpdater, "updater.exe");
    edition_ = p.area();
    setServerPortVariable(std::to_string(servers.httpPort));
    return p;
  }

  std::string options() const {
    return "updater.exe -language de -edition " + edition_ + " -endowment W -check";
  }
  static std::string log() { return readFileBytes("updater.log"); }

  static platform::DynamicLibrary* library_;
  static CheckVersionFn check_;
  static CancelFn cancel_;
  std::string edition_;
  ScopedTempCwd cwd_;
};

platform::DynamicLibrary* ShellCheck::library_ = nullptr;
CheckVersionFn ShellCheck::check_ = nullptr;
CancelFn ShellCheck::cancel_ = nullptr;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST_F(ShellCheck, UpToDateGivesTheDigestAndASecondCheckRunsAgain) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  std::string text = pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"a.dat", "a"}}}});
  installDirectly({{"a.dat", "a"}});
  std::string digest = "stale";
  EXPECT_TRUE(check_(digest, options().c_str()));
  std::uint8_t md5[16];
  crypto::md5OfBuffer(text.data(), text.size(), md5);
  EXPECT_EQ(digest, crypto::bytesToHex(md5, 16));
  std::string first = log();
  EXPECT_NE(first.find("up to date\n\r\n"), std::string::npos) << first;
  EXPECT_TRUE(endsWith(first, "check 0\r\n")) << first;

  digest = "stale";
  EXPECT_TRUE(check_(digest, options().c_str()));  // same process, options read anew
  EXPECT_FALSE(digest.empty());
}

TEST_F(ShellCheck, PacketsWaitingWhetherTheNewestFileIsFullOrAPatch) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  // A full version with a needed packet: the decision lists it.
  pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"a.dat", "a"}}}});
  std::string digest = "stale";
  EXPECT_FALSE(check_(digest, options().c_str()));
  EXPECT_EQ(digest, "");
  EXPECT_NE(log().find("new Paket\n\r\n"), std::string::npos);
  EXPECT_TRUE(endsWith(log(), "check 1\r\n")) << log();

  // A version naming an older one: a check only counts the needed packets.
  pub.publishVersion(1, pub.olderVersionName(0), {{"patch.gar", {{"a.dat", "b"}}}});
  EXPECT_FALSE(check_(digest, options().c_str()));
  EXPECT_TRUE(endsWith(log(), "check 1\r\n")) << log();
}

TEST_F(ShellCheck, NewUpdaterOfflineAndBadOptions) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  pub.updaterDigest = std::string(64, 'e');
  pub.publishVersion(0, "", {{"patch.gar", {}}});
  std::string digest;
  EXPECT_FALSE(check_(digest, options().c_str()));
  EXPECT_NE(log().find("new Updater\n\r\n"), std::string::npos);
  EXPECT_TRUE(endsWith(log(), "check 5\r\n")) << log();

  EXPECT_FALSE(check_(digest, "-language de -edition E -endowment W -check"));  // no program name first
  EXPECT_TRUE(endsWith(log(), "check 4\r\n")) << log();

  setServerPortVariable("1");  // nothing listens there
  EXPECT_FALSE(check_(digest, options().c_str()));
  EXPECT_TRUE(endsWith(log(), "check 3\r\n")) << log();
}

// A host that asks from two threads at once gets two answers, each its own,
// and keeps running (the calls take turns). The two threads ask about two
// editions with different answers, so an answer given to the wrong call, or
// options read by the other call, shows.
TEST_F(ShellCheck, TwoThreadsCheckingAtOnceBothGetTheAnswer) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher current = publish(servers);
  std::string text = current.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"a.dat", "a"}}}});
  const std::string currentOptions = options();
  ReleasePublisher newer = publish(servers);
  newer.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"a.dat", "b"}}}});
  const std::string newerOptions = options();
  installDirectly({{"a.dat", "a"}});
  std::uint8_t md5[16];
  crypto::md5OfBuffer(text.data(), text.size(), md5);
  const std::string expected = crypto::bytesToHex(md5, 16);
  for (int round = 0; round < 4; ++round) {
    // Which edition the second thread asks about changes every round.
    const std::string* optionTexts[2] = {&currentOptions, &newerOptions};
    if (round % 2 == 1) std::swap(optionTexts[0], optionTexts[1]);
    std::string digests[2] = {"stale", "stale"};
    // Each answer starts wrong, so that a call that never answers shows.
    bool answers[2] = {optionTexts[0] != &currentOptions, optionTexts[1] != &currentOptions};
    std::thread other([&] { answers[1] = check_(digests[1], optionTexts[1]->c_str()); });
    answers[0] = check_(digests[0], optionTexts[0]->c_str());
    other.join();
    for (int i = 0; i < 2; ++i) {
      const bool upToDate = optionTexts[i] == &currentOptions;
      EXPECT_EQ(answers[i], upToDate) << "round " << round << ", call " << i << "\n" << log();
      EXPECT_EQ(digests[i], upToDate ? expected : "") << "round " << round << ", call " << i;
    }
  }
}

TEST_F(ShellCheck, CancelFromAnotherThreadEndsTheCheck) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  setServerPortVariable(std::to_string(servers.fixturePort));
  edition_ = "silent";  // the fixture server accepts and never answers
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancel_();
  });
  std::string digest;
  EXPECT_FALSE(check_(digest, options().c_str()));
  canceller.join();
  std::string text = log();
  EXPECT_NE(text.find("cancel\r\n"), std::string::npos) << text;
  EXPECT_TRUE(endsWith(text, "check 2\r\n")) << text;

  cancel_();  // no check running: only the line
  EXPECT_TRUE(endsWith(log(), "cancel\r\n"));
}
