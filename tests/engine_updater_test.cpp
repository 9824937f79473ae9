#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>

#include "app/ui_texts.h"
#include "crypto/digest.h"
#include "engine/download.h"
#include "engine/updater.h"
#include "formats/version_binding.h"
#include "net/clock.h"
#include "net/connection_registry.h"
#include "net/transfer.h"
#include "platform/disk_space.h"
#include "platform/time.h"
#include "platform/unicode.h"
#include "support/digests.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/release_fixture.h"
#include "support/scripted_transport.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"
#include "updater_settings.h"

using namespace engine;

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kRunningUpdater = "updater build 1";

std::string uniqueArea() {
  static std::atomic<int> serial{0};
  return "e" + std::to_string(platform::tickCount()) + "x" + std::to_string(serial++);
}

class EngineUpdater : public ::testing::Test {
 protected:
  // The transport's log is opened by its start-up: in a directory of the suite's own.
  static void SetUpTestSuite() {
    suiteDirectory_ = new ScopedTempCwd;
    net::startup();
  }
  static void TearDownTestSuite() {
    net::releaseSharedConnection();
    net::shutdown();
    delete suiteDirectory_;
    suiteDirectory_ = nullptr;
  }
  static ScopedTempCwd* suiteDirectory_;

  void SetUp() override {
    writeFileBytes("updater.exe", kRunningUpdater);
    app::resetUiTexts();
    settings_.host = "127.0.0.1";
    settings_.programPath = "updater.exe";
    settings_.publicKey = settings::publicKey;
    // updater.log as the shell has it, and the lines of the run in order.
    settings_.sinks = appSinks();
    settings_.sinks.log = [this](const std::string& line) {
      app::logLine(line);
      lines_.push_back(line);
    };
  }

  ReleasePublisher publisher(const TestServers& servers) {
    www_ = servers.www;
    return publisherAt(servers.httpPort);
  }

  // A release published into a directory of the test's own and answered from
  // there by a scripted transport, on a clock that moves only when the test
  // (or a retry's wait) moves it: no server.
  ReleasePublisher scriptedPublisher() {
    fs::create_directories("www");
    www_ = (fs::current_path() / "www").generic_string();
    transport_ = std::make_shared<ScriptedTransport>();
    transport_->root = www_;
    clock_ = std::make_shared<ManualClock>();
    transport_->clock = clock_;
    settings_.transport = transport_;
    settings_.clock = clock_;
    return publisherAt(8080);
  }

  ReleasePublisher publisherAt(int port) {
    ReleasePublisher p(www_, port, uniqueArea());
    p.updaterDigest =
        crypto::digestToHex(crypto::sha256OfBuffer(kRunningUpdater.data(), kRunningUpdater.size()));
    p.updaterUrl = p.url("updater.exe");
    settings_.port = port;
    settings_.versionPath = p.versionPath();
    settings_.forName = p.forName;
    return p;
  }

  // Steps until the run stops or rests in one of the states the shell acts on.
  UpdaterState run(Updater& u, bool stopAtCheckDone = false) {
    for (int i = 0; i < 20000; ++i) {
      if (u.step()) break;
      UpdaterState s = u.getState();
      if (s == UpdaterState::Offline || s == UpdaterState::UpdaterSaved || s == UpdaterState::Finished ||
          (stopAtCheckDone && s == UpdaterState::CheckDone)) {
        break;
      }
      if (!transport_) platform::sleepMs(5);
    }
    return u.getState();
  }

  std::string log() { return readFileBytes("updater.log"); }

  ScopedTempCwd cwd_;
  UpdaterSettings settings_;        // a full update run against the publisher's server
  std::vector<std::string> lines_;  // the engine's log lines
  std::string www_;                 // where the publisher puts the release
  std::shared_ptr<ScriptedTransport> transport_;
  std::shared_ptr<ManualClock> clock_;
};

ScopedTempCwd* EngineUpdater::suiteDirectory_ = nullptr;

// The text with line 4 (the binding record) replaced by `line`.
std::string withLine4(std::string text, const std::string& line) {
  std::size_t offset = 0;
  std::string_view old;
  EXPECT_TRUE(formats::binding::findRecordLine(text, offset, old));
  return text.replace(offset, old.size(), line);
}

// The text without the archive SHA-256 on its packet lines, bound again.
std::string withoutArchiveDigests(std::string text) {
  text = std::regex_replace(text, std::regex(" [0-9a-f]{64}\r\n"), "\r\n");
  EXPECT_TRUE(formats::binding::bindText(text));
  return text;
}

// Every file below the working directory, by relative name.
std::set<std::string> filesHere() {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), ".").generic_string());
  }
  return names;
}

}  // namespace

TEST_F(EngineUpdater, EmptyDirectoryGetsEveryNeededPacketThenIsUpToDate) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publisher(servers);
  std::vector<GameFile> one = {{"data/a.dat", std::string(70000, 'a')}, {"bin/game.exe", "MZ game"}};
  std::vector<GameFile> two = {{"readme", "hello"}, {"data/empty.dat", ""}};
  std::string text =
      pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", one}, {"install_2.gar", two}});

  Updater u(settings_);
  ASSERT_EQ(run(u, true), UpdaterState::CheckDone)
      << std::string(u.getStatusText().begin(), u.getStatusText().end());
  EXPECT_EQ(u.getVersionDigest(), md5Hex(text));
  ASSERT_EQ(u.getDecision().downloadList.size(), 2u);  // the empty patch is present already
  EXPECT_EQ(u.getDecision().downloadList[0].url, pub.url("T0_install_1.gar"));
  EXPECT_EQ(u.getDecision().downloadList[1].url, pub.url("T0_install_2.gar"));

  ASSERT_EQ(run(u), UpdaterState::Finished);
  EXPECT_EQ(u.getPacketsDone(), 2);
  EXPECT_EQ(u.getPacketCount(), 2);
  EXPECT_EQ(u.getTotalBytes(), u.getDoneBytes());
  EXPECT_EQ(readGameFile("data/a.dat"), std::string(70000, 'a'));
  EXPECT_EQ(readFileBytes("bin/game.exe"), "MZ game");  // executables lie plain
  EXPECT_EQ(readGameFile("readme"), "hello");
  EXPECT_TRUE(fs::exists("data/empty.dat"));

  Updater again(settings_);
  ASSERT_EQ(run(again, true), UpdaterState::CheckDone);
  EXPECT_TRUE(again.isUpToDate());
  EXPECT_EQ(again.getVersionDigest(), md5Hex(text));
}

TEST_F(EngineUpdater, WalksBackToThePresentVersionAndAppliesThePatchesInOrder) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publisher(servers);
  GameFile a5{"data/a.dat", "a5"}, b5{"data/b.dat", "b5"}, a6{"data/a.dat", "a6"}, b7{"data/b.dat", "b7"};
  pub.publishVersion(5, "", {{"patch.gar", {}}, {"install_1.gar", {a5, b5}}}, pub.olderVersionName(5));
  pub.publishVersion(6, pub.olderVersionName(5), {{"patch.gar", {a6}}, {"install_1.gar", {b5}}},
                     pub.olderVersionName(6));
  pub.publishVersion(7, pub.olderVersionName(6), {{"patch.gar", {b7}}, {"install_1.gar", {a6}}});
  installDirectly({a5, b5});

  Updater u(settings_);
  ASSERT_EQ(run(u), UpdaterState::Finished)
      << std::string(u.getStatusText().begin(), u.getStatusText().end());
  EXPECT_EQ(readGameFile("data/a.dat"), "a6");
  EXPECT_EQ(readGameFile("data/b.dat"), "b7");
  std::string text = log();
  std::regex order(
      R"([\s\S]*version 7[\s\S]*version 6[\s\S]*version 5[\s\S]*T6_patch\.gar[\s\S]*T7_patch\.gar[\s\S]*)");
  EXPECT_TRUE(std::regex_match(text, order)) << text;

  Updater check(settings_);
  ASSERT_EQ(run(check, true), UpdaterState::CheckDone);
  EXPECT_TRUE(check.isUpToDate());
}

// Stepped again only when the last step left work or the transport woke the
// caller, a walk back and its patches go through to the end, and every
// state of the run is seen after a step.
TEST_F(EngineUpdater, NeedsNoPollingBetweenWakeUps) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publisher(servers);
  GameFile a5{"data/a.dat", "a5"}, a6{"data/a.dat", "a6"}, b7{"data/b.dat", "b7"};
  pub.publishVersion(5, "", {{"patch.gar", {}}, {"install_1.gar", {a5}}}, pub.olderVersionName(5));
  pub.publishVersion(6, pub.olderVersionName(5), {{"patch.gar", {a6}}}, pub.olderVersionName(6));
  pub.publishVersion(7, pub.olderVersionName(6), {{"patch.gar", {b7}}, {"install_1.gar", {a6}}});
  installDirectly({a5});

  struct Woken {
    std::mutex lock;
    std::condition_variable signal;
    bool woken = false;  // guarded by lock
  };
  auto woken = std::make_shared<Woken>();  // a connection may outlive the run
  settings_.wake = [woken] {
    std::lock_guard<std::mutex> hold(woken->lock);
    woken->woken = true;
    woken->signal.notify_all();
  };
  Updater u(settings_);
  std::string states;
  for (int steps = 0; steps < 10000; ++steps) {
    if (u.step()) break;
    const UpdaterState state = u.getState();
    const std::string number = std::to_string(static_cast<int>(state));
    if (states.empty() || states.back() != number.back()) states += number;
    if (state == UpdaterState::Finished || state == UpdaterState::Offline) break;
    if (u.hasWorkNow()) continue;
    std::unique_lock<std::mutex> hold(woken->lock);
    ASSERT_TRUE(woken->signal.wait_for(hold, std::chrono::seconds(20), [&] { return woken->woken; }))
        << "left waiting in state " << number;
    woken->woken = false;
  }
  ASSERT_EQ(u.getState(), UpdaterState::Finished)
      << std::string(u.getStatusText().begin(), u.getStatusText().end());
  EXPECT_EQ(states, "2367678");
  EXPECT_EQ(readGameFile("data/a.dat"), "a6");
  EXPECT_EQ(readGameFile("data/b.dat"), "b7");
}

TEST_F(EngineUpdater, ACycleOfVersionFilesEndsTheRun) {
  ReleasePublisher pub = scriptedPublisher();
  GameFile x{"x.dat", "new"};
  pub.publishVersion(3, pub.olderVersionName(3), {{"patch.gar", {x}}}, pub.olderVersionName(3));
  pub.publishVersion(3, pub.olderVersionName(3), {{"patch.gar", {x}}});
  Updater u(settings_);
  EXPECT_EQ(run(u), UpdaterState::Failed);
  EXPECT_NE(u.getStatusText().find(u"does not precede"), std::u16string::npos);
}

TEST_F(EngineUpdater, NewUpdaterIsFetchedVerifiedAndStoredAsDownloaded) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publisher(servers);
  std::string next = "updater build 2 with \x01\x02 bytes";
  pub.updaterUrl = pub.publishFile("updater.exe", next);
  pub.updaterDigest = crypto::digestToHex(crypto::sha256OfBuffer(next.data(), next.size()));
  pub.publishVersion(0, "", {{"patch.gar", {}}});

  Updater u(settings_);
  ASSERT_EQ(run(u), UpdaterState::UpdaterSaved)
      << std::string(u.getStatusText().begin(), u.getStatusText().end());
  std::string saved = u.getSavedUpdaterName();
  EXPECT_TRUE(std::regex_match(saved, std::regex("[0-9a-f]+_updater\\.exe"))) << saved;
  EXPECT_EQ(readFileBytes(saved), next);
}

TEST_F(EngineUpdater, TamperedUpdaterIsNotStored) {
  ReleasePublisher pub = scriptedPublisher();
  pub.updaterUrl = pub.publishFile("updater.exe", "tampered");
  pub.updaterDigest = crypto::digestToHex(crypto::sha256OfBuffer("genuine", 7));
  pub.publishVersion(0, "", {{"patch.gar", {}}});

  Updater u(settings_);
  EXPECT_EQ(run(u), UpdaterState::Failed);
  EXPECT_EQ(u.getStatusText().rfind(app::uiTexts[app::TEXT_FAIL_DOWN_UPDATER], 0), 0u);
  for (const auto& entry : fs::directory_iterator(".")) {
    EXPECT_EQ(entry.path().filename().string().find("_updater"), std::string::npos);
  }
}

TEST_F(EngineUpdater, CheckRunOnlyReportsANewUpdater) {
  ReleasePublisher pub = scriptedPublisher();
  pub.updaterDigest = std::string(64, 'e');
  pub.publishVersion(0, "", {{"patch.gar", {}}});
  settings_.fullUpdateMode = false;
  Updater u(settings_);
  for (int i = 0; i < 2000 && u.getState() != UpdaterState::UpdaterDownload; ++i) {
    if (u.step()) break;
    platform::sleepMs(5);
  }
  EXPECT_EQ(u.getState(), UpdaterState::UpdaterDownload);
  EXPECT_EQ(u.getTotalBytes(), 1);
  EXPECT_TRUE(u.step());  // nothing was fetched
  EXPECT_EQ(u.getStatusText(), app::uiTexts[app::TEXT_FAIL_DOWN_UPDATER]);
}

// What the server holds goes wrong in one way per row: the run fails with a
// status that says why, and no game file changes.
TEST_F(EngineUpdater, ABadAnswerFailsTheRunAndChangesNoFile) {
  struct Row {
    const char* what;
    std::function<void(ReleasePublisher&)> publish;
    std::u16string statusStart;  // the status begins with it
    std::u16string statusPart;   // and holds it
  } rows[] = {
      {"a packet not matching its block",
       [&](ReleasePublisher& pub) {
         ReleasePublisher other(www_, 8080, uniqueArea());
         other.updaterDigest = pub.updaterDigest;
         other.updaterUrl = pub.updaterUrl;
         pub.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", "new"}}}});
         // Same archive name (so the same key), other content: the digest differs.
         other.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", "bad"}}}});
         writeFileBytes(pub.filePath("T0_install_1.gar"), readFileBytes(other.filePath("T0_install_1.gar")));
       },
       u"", u"T0_install_1.gar"},
      {"a packet scrambled with another key",
       [&](ReleasePublisher& pub) {
         pub.publishVersion(1, "", {{"install_1.gar", {{"data/a.dat", "new"}}}}, "unused.bin");
         pub.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", "new"}}}});
         writeFileBytes(pub.filePath("T0_install_1.gar"), readFileBytes(pub.filePath("T1_install_1.gar")));
       },
       u"", u"T0_install_1.gar"},
      {"no version file at all: the URL and the code, at once", [](ReleasePublisher&) {},
       u"Server did not have the file:\n127.0.0.1:", u"\nHTTP 404"},
      {"an HTML page instead of a packet",
       [&](ReleasePublisher& pub) {
         pub.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", "new"}}}});
         writeFileBytes(pub.filePath("T0_install_1.gar"), "<!DOCTYPE html><html>maintenance</html>");
       },
       u"no data", u"no data"},
      {"an HTML page instead of the version file",
       [&](ReleasePublisher& pub) {
         writeFileBytes(www_ + pub.versionPath(), "<!DOCTYPE html><html>maintenance</html>");
       },
       u"no data", u"no data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReleasePublisher pub = scriptedPublisher();
    installDirectly({{"data/a.dat", "old"}});
    row.publish(pub);
    Updater u(settings_);
    EXPECT_EQ(run(u), UpdaterState::Failed);
    const std::u16string status = u.getStatusText();
    EXPECT_EQ(status.rfind(row.statusStart, 0), 0u) << std::string(status.begin(), status.end());
    EXPECT_NE(status.find(row.statusPart), std::u16string::npos) << std::string(status.begin(), status.end());
    EXPECT_EQ(readGameFile("data/a.dat"), "old");
    EXPECT_EQ(u.getRetryCount(), 0) << "a server's clear answer is not retried";
    // Nothing of a refused or unusable packet stays to be continued.
    for (const std::string& name : filesHere()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

TEST_F(EngineUpdater, ServerDownIsOfflineAfterSevenAttempts) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publisher(servers);
  settings_.port = 1;  // nothing listens: refused at once on loopback
  Updater u(settings_);
  EXPECT_EQ(run(u), UpdaterState::Offline);
  std::string text = log();
  std::size_t retries = 0;
  for (std::size_t at = text.find("retry without proxy"); at != std::string::npos;
       at = text.find("retry without proxy", at + 1)) {
    ++retries;
  }
  EXPECT_EQ(retries, 6u);
  EXPECT_NE(text.find("offline"), std::string::npos);
  EXPECT_EQ(u.getRetryCount(), 6);
}

// A download without an answer is tried again six times, the first three
// through the user's proxy and the rest directly, each after a fresh
// connection and two waits on the run's clock; then the run is offline.
// Answers that come back in time let the run go on.
TEST_F(EngineUpdater, RetriesDropTheProxyAfterThreeAndEndOfflineAfterSix) {
  ScriptedAnswer none;
  none.offline = true;
  struct Row {
    const char* what;
    bool proxy;
    int failures;  // attempts of the version file that get no answer
    UpdaterState end;
    std::vector<bool> viaProxy;  // each attempt of the version file
  } rows[] = {
      {"no proxy, never an answer",
       false,
       7,
       UpdaterState::Offline,
       {false, false, false, false, false, false, false}},
      {"proxy, never an answer",
       true,
       7,
       UpdaterState::Offline,
       {true, true, true, true, false, false, false}},
      {"proxy, an answer at the third attempt", true, 2, UpdaterState::Finished, {true, true, true}},
      {"an answer at the last attempt",
       false,
       6,
       UpdaterState::Finished,
       {false, false, false, false, false, false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    lines_.clear();
    ReleasePublisher pub = scriptedPublisher();
    pub.publishVersion(0, "", {{"patch.gar", {}}});
    ScriptedAnswer file;
    file.body = readFileBytes(www_ + pub.versionPath());
    transport_->answers[pub.versionPath()] =
        std::vector<ScriptedAnswer>(static_cast<std::size_t>(row.failures), none);
    transport_->answers[pub.versionPath()].push_back(file);
    settings_.proxy = row.proxy ? ProxySettings{true, "127.0.0.2", 3128} : ProxySettings{};
    Updater u(settings_);
    EXPECT_EQ(run(u), row.end);
    const int retries = static_cast<int>(row.viaProxy.size()) - 1;
    EXPECT_EQ(u.getRetryCount(), retries);
    EXPECT_EQ(transport_->releases, retries);
    EXPECT_EQ(clock_->sleptMs(), static_cast<std::uint64_t>(retries) * 200);
    std::vector<bool> viaProxy;
    for (const engine::DownloadRequest& request : transport_->requests) {
      if (request.path.rfind(pub.versionPath(), 0) != 0) continue;
      viaProxy.push_back(!request.proxyHost.empty());
      EXPECT_EQ(request.proxyPort, request.proxyHost.empty() ? 0 : 3128);
    }
    EXPECT_EQ(viaProxy, row.viaProxy);
    std::vector<std::string> expected;
    if (row.proxy) expected.push_back("proxy 127.0.0.2:3128");
    for (std::size_t i = 1; i < row.viaProxy.size(); ++i) {
      expected.push_back(row.viaProxy[i] ? "retry with proxy" : "retry without proxy");
    }
    if (row.end == UpdaterState::Offline) expected.push_back("offline");
    std::vector<std::string> lines;  // the proxy, retry and offline lines, in order
    for (const std::string& line : lines_) {
      if (line.rfind("proxy", 0) == 0 || line.rfind("retry", 0) == 0 || line == "offline")
        lines.push_back(line);
    }
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(EngineUpdater, LocalVersionFileAndNoSourceForOlderOnes) {
  ReleasePublisher pub = scriptedPublisher();
  std::string text = pub.publishVersion(4, "older.bin", {{"patch.gar", {{"x.dat", "x"}}}});
  writeFileBytes("local.txt", text);
  settings_.localMode = true;
  settings_.localVersionFile = "local.txt";
  Updater u(settings_);
  EXPECT_EQ(run(u), UpdaterState::Failed);
  EXPECT_NE(u.getStatusText().find(u"older.bin"), std::u16string::npos);

  settings_.localVersionFile = "missing.txt";
  Updater missing(settings_);
  EXPECT_EQ(run(missing), UpdaterState::Failed);
  EXPECT_EQ(missing.getStatusText(), u"local file not found: missing.txt");
}

// What the server holds is signed but not to be trusted, in one way per row:
// the run fails with a status that says why and a "refused: " line, and
// nothing in the game directory changes (no packet is fetched).
TEST_F(EngineUpdater, AnUntrustedNewestFileIsRefusedAndNothingIsWritten) {
  const std::int64_t day2026 = formats::binding::utcSeconds(2026, 6, 1, 0, 0, 0);
  struct Row {
    const char* what;
    std::function<std::string(const std::string&)> change;  // of the bound text, before it is signed
    std::function<void(ReleasePublisher&, UpdaterSettings&)> set;
    std::u16string statusPart;
  } rows[] = {
      {"no record on line 4", [](const std::string& t) { return withLine4(t, ""); }, nullptr,
       u"no binding record on line 4"},
      {"a record that cannot be read",
       [](const std::string& t) { return withLine4(t, "v2 for=x.W text=123"); }, nullptr,
       u"Bad VersionFile! (binding record: text) line 4"},
      {"a record of a newer kind", [](const std::string& t) { return withLine4(t, "v3 for=x.W"); }, nullptr,
       u"unknown record version"},
      {"a packet digest changed after binding",
       [](const std::string& t) {
         return std::regex_replace(t, std::regex("\r\n[0-9a-f]{64} "), "\r\n" + std::string(64, '0') + " ");
       },
       nullptr, u"differs from the SHA-256 its binding record names"},
      {"the tail cut off", [](const std::string& t) { return t.substr(0, t.size() - 20); }, nullptr,
       u"differs from the SHA-256 its binding record names"},
      {"another edition's file", nullptr,
       [](ReleasePublisher& p, UpdaterSettings&) { p.forName = "other.W"; }, u"is for other.W, not for "},
      {"expired", nullptr,
       [&](ReleasePublisher& p, UpdaterSettings& s) {
         p.expires = "2026-05-31T23:59:59Z";
         auto clock = std::make_shared<ManualClock>();
         clock->setUtc(day2026);
         s.clock = clock;
       },
       u"Version file has expired"},
      {"a packet line without the archive SHA-256", withoutArchiveDigests, nullptr,
       u"Packet T4_install_1.gar is not vouched for: its line in the version file has no SHA-256 of the "
       u"archive"},
      {"below the high-water mark", nullptr,
       [](ReleasePublisher&, UpdaterSettings& s) {
         writeFileBytes("mark", "5");
         s.markPath = "mark";
       },
       u"the newest version file is update 4, below update 5 that the game has already been brought to"},
      {"below the floor", nullptr,
       [](ReleasePublisher&, UpdaterSettings& s) {
         writeFileBytes("mark", "junk");  // damaged: the floor holds
         s.markPath = "mark";
         s.minUpdateNumber = 6;
       },
       u"the newest version file is update 4, below update 6, the lowest this updater accepts"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove("mark");
    fs::remove("updater.log");
    ReleasePublisher pub = scriptedPublisher();
    if (row.set) row.set(pub, settings_);
    installDirectly({{"data/a.dat", "old"}});
    const std::string text = pub.publishVersion(4, "", {{"install_1.gar", {{"data/a.dat", "new"}}}});
    if (row.change) writeFileBytes(www_ + pub.versionPath(), signWithTestKey(row.change(text)));
    const std::set<std::string> before = filesHere();
    Updater u(settings_);
    EXPECT_EQ(run(u), UpdaterState::Failed);
    const std::u16string status = u.getStatusText();
    EXPECT_NE(status.find(row.statusPart), std::u16string::npos) << std::string(status.begin(), status.end());
    EXPECT_NE(log().find("refused: " + std::string(status.begin(), status.end()) + "\r\n"), std::string::npos)
        << log();
    EXPECT_EQ(u.getDoneBytes(), 0);
    EXPECT_EQ(readGameFile("data/a.dat"), "old");
    std::set<std::string> after = filesHere(), expected = before;
    after.erase("updater.log");
    expected.erase("updater.log");
    EXPECT_EQ(after, expected);
    settings_ = UpdaterSettings();
    SetUp();
  }
}

// The walk back trusts an older file only when it hashes to the `prev` of
// the file after it; a file with no `prev` is not walked past.
TEST_F(EngineUpdater, TheWalkBackTakesOnlyTheOlderFileTheNewerOneNames) {
  GameFile a5{"data/a.dat", "a5"}, a6{"data/a.dat", "a6"};
  {
    SCOPED_TRACE("an older file swapped on the server");
    ReleasePublisher pub = scriptedPublisher();
    pub.publishVersion(5, "", {{"install_1.gar", {a5}}}, pub.olderVersionName(5));
    pub.publishVersion(6, pub.olderVersionName(5), {{"patch.gar", {a6}}, {"install_1.gar", {a6}}});
    // Another signed, bound file of the same line under the older name.
    pub.publishVersion(5, "", {{"install_1.gar", {{"data/b.dat", "b"}}}}, pub.olderVersionName(5));
    installDirectly({a5});
    Updater u(settings_);
    EXPECT_EQ(run(u), UpdaterState::Failed);
    EXPECT_EQ(u.getStatusText(), u"Version file differs from the one the newer version file names (SHA-256)");
    EXPECT_NE(log().find("version 6\r\n"), std::string::npos);
    EXPECT_NE(log().find("refused: Version file differs"), std::string::npos) << log();
    EXPECT_EQ(readGameFile("data/a.dat"), "a5");
    EXPECT_FALSE(fs::exists("data/b.dat"));
  }
  {
    SCOPED_TRACE("a newer file that names no digest of the older one: refused before it is fetched");
    ReleasePublisher pub = scriptedPublisher();
    // The older file does not exist: fetching it would end in a 404.
    pub.publishVersion(6, pub.olderVersionName(5), {{"patch.gar", {a6}}, {"install_1.gar", {a6}}});
    Updater u(settings_);
    EXPECT_EQ(run(u), UpdaterState::Failed);
    EXPECT_EQ(u.getStatusText(),
              u"Version file is not vouched for: update 6 names no SHA-256 of the older "
              u"version file " +
                  platform::widenBytes(pub.olderVersionName(5)));
    EXPECT_EQ(readGameFile("data/a.dat"), "a5");
  }
}

// A full update run that reaches the end stores the newest file's update
// number (only when higher); a replayed older newest file is then refused.
TEST_F(EngineUpdater, TheHighWaterMarkRisesWithEachFullRunAndRefusesAReplay) {
  settings_.markPath = "update_mark.test";
  ReleasePublisher pub = scriptedPublisher();
  GameFile a1{"data/a.dat", "a1"}, a2{"data/a.dat", "a2"};
  const std::string text1 = pub.publishVersion(1, "", {{"install_1.gar", {a1}}}, pub.olderVersionName(1));
  const std::string signed1 = signWithTestKey(text1);

  settings_.fullUpdateMode = false;  // a check stores nothing
  {
    writeFileBytes(www_ + pub.versionPath(), signed1);
    Updater check(settings_);
    EXPECT_EQ(run(check, true), UpdaterState::CheckDone);
    EXPECT_FALSE(fs::exists("update_mark.test"));
  }
  settings_.fullUpdateMode = true;
  {
    Updater u(settings_);
    ASSERT_EQ(run(u), UpdaterState::Finished);
    EXPECT_EQ(readFileBytes("update_mark.test"), "1");
  }
  pub.publishVersion(2, pub.olderVersionName(1), {{"patch.gar", {a2}}, {"install_1.gar", {a2}}});
  {
    Updater u(settings_);
    ASSERT_EQ(run(u), UpdaterState::Finished);
    EXPECT_EQ(readGameFile("data/a.dat"), "a2");
    EXPECT_EQ(readFileBytes("update_mark.test"), "2");
  }
  // Release 1's signed file replayed as the newest: refused, nothing written.
  writeFileBytes(www_ + pub.versionPath(), signed1);
  {
    Updater u(settings_);
    EXPECT_EQ(run(u), UpdaterState::Failed);
    EXPECT_NE(u.getStatusText().find(u"update 1, below update 2"), std::u16string::npos);
    EXPECT_EQ(readGameFile("data/a.dat"), "a2");
    EXPECT_EQ(readFileBytes("update_mark.test"), "2");
  }
  // A mark above every file on the server (a later release was installed):
  // it is not lowered.
  writeFileBytes("update_mark.test", "7");
  {
    Updater u(settings_);
    EXPECT_EQ(run(u), UpdaterState::Failed);
    EXPECT_EQ(readFileBytes("update_mark.test"), "7");
  }
}

// With the legacy setting an unbound file with token-less packet lines is
// taken as before.
TEST_F(EngineUpdater, TheLegacySettingAdmitsUnboundFilesAndTokenlessPackets) {
  ReleasePublisher pub = scriptedPublisher();
  GameFile a5{"data/a.dat", "a5"}, a6{"data/a.dat", "a6"};
  const std::string older = pub.publishVersion(5, "", {{"install_1.gar", {a5}}}, pub.olderVersionName(5));
  writeFileBytes(www_ + "/qm24/versions/" + pub.olderVersionName(5),
                 signWithTestKey(withLine4(withoutArchiveDigests(older), "")));
  const std::string newest =
      pub.publishVersion(6, pub.olderVersionName(5), {{"patch.gar", {a6}}, {"install_1.gar", {a6}}});
  writeFileBytes(www_ + pub.versionPath(), signWithTestKey(withLine4(withoutArchiveDigests(newest), "")));
  installDirectly({a5});
  settings_.allowLegacy = true;
  Updater u(settings_);
  ASSERT_EQ(run(u), UpdaterState::Finished)
      << std::string(u.getStatusText().begin(), u.getStatusText().end());
  EXPECT_EQ(readGameFile("data/a.dat"), "a6");
  EXPECT_EQ(log().find("refused"), std::string::npos);
}

// Sizes from the signed file add up in 64 bits: past 2^31 and 2^32, and near
// the top of the range the total and each download's limit stop there
// instead of wrapping (run under UBSan too).
TEST_F(EngineUpdater, PacketSizesAddUpInSixtyFourBitsAndStopAtTheTop) {
  struct Row {
    std::vector<std::string> sizes;
    std::int64_t first;  // the first packet's size as the reader takes it
    std::int64_t total;
  } rows[] = {
      // Two packets of 1.5 GB pass 2^31 together; a third of 5 GB is past 2^32 alone.
      {{"1500000000", "1500000001", "5000000000"}, 1500000000, 8000000001},
      {{"9223372036854775807"}, INT64_MAX, INT64_MAX},
      {{"9223372036854775807", "1"}, INT64_MAX, INT64_MAX},
      {{"4611686018427387904", "4611686018427387904"}, 4611686018427387904, INT64_MAX},
      {{"4611686018427387903", "4611686018427387904"}, 4611686018427387903, INT64_MAX},
      {{"99999999999999999999999", "5"}, INT64_MAX, INT64_MAX},  // the reader stops at the top already
      {{"-9223372036854775807", "-9223372036854775807", "7"},
       -9223372036854775807,
       7},  // a negative size adds nothing
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sizes.front());
    std::string text = "MagicVersionFile\r\n00 127.0.0.1:1/updater.exe\r\n0\r\n\r\n\r\n";
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      text += "00 127.0.0.1:1/p" + std::to_string(i) + ".gar " + row.sizes[i] + " " + std::string(64, 'a') +
              "\r\ndata/f" + std::to_string(i) + ".dat\r\n\r\n";
    }
    writeFileBytes("local.txt", boundVersionText(text, "L.W"));
    settings_.forName = "L.W";
    settings_.localMode = true;
    settings_.localVersionFile = "local.txt";
    settings_.noHash = true;
    Updater u(settings_);
    ASSERT_EQ(run(u, true), UpdaterState::CheckDone)
        << std::string(u.getStatusText().begin(), u.getStatusText().end());
    u.step();  // totals the packets, allows for them and starts the first
    EXPECT_EQ(u.getPacketCount(), static_cast<int>(row.sizes.size()));
    EXPECT_EQ(u.getArchiveBytes(), row.total);
    EXPECT_EQ(u.getTotalBytes(),
              row.total == INT64_MAX ? INT64_MAX : 2 * row.total);  // received, then unpacked
    EXPECT_EQ(u.getDoneBytes(), 0);
    // The first packet's download starts unless the disk cannot hold it
    // (one without a size is kept in memory).
    std::uint64_t free = 0;
    const bool fits = row.first <= 0 || !platform::freeDiskBytes(std::string(), free) ||
                      static_cast<std::uint64_t>(row.first) <= free;
    EXPECT_EQ(u.getState(), fits ? UpdaterState::PacketDownload : UpdaterState::Failed);
    if (!fits) {
      const std::u16string status = u.getStatusText();
      EXPECT_EQ(status.rfind(u"Not enough free disk space for packet p0.gar", 0), 0u)
          << std::string(status.begin(), status.end());
    }
  }
}

// No peer keeps a run going for ever: once the version files' time (and the
// allowance of any download they sign) has passed, the run ends as offline,
// whatever the downloads do.
TEST_F(EngineUpdater, ARunEndsOfflineAtItsDeadline) {
  const std::int64_t versionMs = settings::runVersionSeconds * 1000;
  for (const bool fullUpdateMode : {true, false}) {
    SCOPED_TRACE(fullUpdateMode ? "update run" : "check run");
    lines_.clear();
    ReleasePublisher pub = scriptedPublisher();
    ScriptedAnswer never;
    never.waitSteps = 1 << 30;
    transport_->answers[pub.versionPath()] = {never};
    settings_.fullUpdateMode = fullUpdateMode;
    Updater u(settings_);
    const auto stepSome = [&] {
      for (int i = 0; i < 5 && u.getState() != UpdaterState::Offline; ++i) {
        if (u.step()) break;
      }
    };
    stepSome();
    ASSERT_EQ(u.getState(), UpdaterState::WaitVersion);
    clock_->advanceMs(static_cast<std::uint64_t>(versionMs - 1));
    stepSome();
    ASSERT_EQ(u.getState(), UpdaterState::WaitVersion);
    clock_->advanceMs(2);
    EXPECT_FALSE(u.step());
    EXPECT_EQ(u.getState(), UpdaterState::Offline);
    EXPECT_TRUE(u.hasWorkNow()) << "the shell acts on it at once";
    ASSERT_GE(lines_.size(), 2u);
    EXPECT_EQ(lines_[lines_.size() - 2], "run took longer than the " + std::to_string(versionMs / 1000) +
                                             " s its version files allow, given up");
    EXPECT_EQ(lines_.back(), "offline");
    EXPECT_EQ(u.getRetryCount(), 0);
    // The states the shell acts on keep no deadline.
    clock_->advanceMs(static_cast<std::uint64_t>(versionMs) * 10);
    EXPECT_FALSE(u.step());
    EXPECT_EQ(lines_.back(), "offline");
    settings_ = UpdaterSettings();
    SetUp();
  }
}

// A download the version file signs may take as long as the transport keeps
// a response of its limit (the signed size and room for the header) at the
// slowest: it waits out the connect and the first byte, then brings the
// minimum bytes in each window of the receive rate. The version file takes
// the whole of its own time first. A packet that comes in at the last moment
// of that is installed; one still coming a millisecond later is let go, the
// run ends as offline, and the game keeps its file.
TEST_F(EngineUpdater, ADownloadMayTakeTheSlowestPaceTheTransportKeeps) {
  const std::int64_t versionMs = settings::runVersionSeconds * 1000;
  const auto slowestResponseMs = [](std::int64_t bytes) {
    const std::int64_t waitsMs =
        (std::int64_t{net::kConnectLimitSeconds} + net::kReceiveTimeoutSeconds) * 1000;
    const std::int64_t windows = (bytes + settings::minReceiveBytes - 1) / settings::minReceiveBytes;
    return waitsMs + windows * settings::minReceiveWindowSeconds * 1000;
  };
  for (const std::uint32_t lateMs : {0u, 1u}) {
    SCOPED_TRACE(lateMs);
    lines_.clear();
    ReleasePublisher pub = scriptedPublisher();
    installDirectly({{"data/a.dat", "old"}});
    pub.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", "new"}}}});
    ScriptedAnswer version;
    version.body = readFileBytes(www_ + pub.versionPath());
    version.takesMs = static_cast<std::uint32_t>(versionMs);
    ScriptedAnswer packet;
    packet.body = readFileBytes(pub.filePath("T0_install_1.gar"));
    const std::int64_t packetMs =
        slowestResponseMs(static_cast<std::int64_t>(packet.body.size()) + settings::responseHeaderRoom);
    packet.takesMs = static_cast<std::uint32_t>(packetMs) + lateMs;
    transport_->answers[pub.versionPath()] = {version};
    transport_->answers["/" + pub.area() + "/T0_install_1.gar"] = {packet};

    Updater u(settings_);
    const auto stepUntil = [&](UpdaterState state) {
      for (int i = 0; i < 100 && u.getState() != state && u.getState() != UpdaterState::Offline; ++i)
        u.step();
    };
    stepUntil(UpdaterState::WaitVersion);
    u.step();
    ASSERT_EQ(u.getState(), UpdaterState::WaitVersion);
    clock_->advanceMs(static_cast<std::uint64_t>(versionMs));
    stepUntil(UpdaterState::PacketDownload);
    u.step();
    ASSERT_EQ(u.getState(), UpdaterState::PacketDownload);
    clock_->advanceMs(static_cast<std::uint64_t>(packetMs) + lateMs);
    if (lateMs == 0) {
      EXPECT_EQ(run(u), UpdaterState::Finished)
          << std::string(u.getStatusText().begin(), u.getStatusText().end());
      EXPECT_EQ(readGameFile("data/a.dat"), "new");
      for (const std::string& line : lines_)
        EXPECT_EQ(line.find("run took longer"), std::string::npos) << line;
    } else {
      EXPECT_FALSE(u.step());
      EXPECT_EQ(u.getState(), UpdaterState::Offline);
      ASSERT_GE(lines_.size(), 2u);
      EXPECT_EQ(lines_[lines_.size() - 2], "run took longer than the " +
                                               std::to_string((versionMs + packetMs) / 1000) +
                                               " s its version files allow, given up");
      EXPECT_EQ(lines_.back(), "offline");
      EXPECT_EQ(u.getRetryCount(), 0);
      EXPECT_EQ(u.getDoneBytes(), 0) << "the download is let go";
      EXPECT_EQ(readGameFile("data/a.dat"), "old");
    }
    settings_ = UpdaterSettings();
    SetUp();
  }
}

// A response over the limit of what it may be (the signed size of a packet
// and room for the header; the ceiling of a version file) is never taken:
// the transport ends it without one, it is tried again like an unanswered
// one, and the run ends offline with no file written.
TEST_F(EngineUpdater, AResponseOverItsLimitIsNeverTaken) {
  ReleasePublisher pub = scriptedPublisher();
  installDirectly({{"data/a.dat", "old"}});
  pub.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", "new"}}}});
  const std::string packet = readFileBytes(pub.filePath("T0_install_1.gar"));
  writeFileBytes(pub.filePath("T0_install_1.gar"),
                 packet + std::string(static_cast<std::size_t>(settings::responseHeaderRoom), 'x'));
  Updater u(settings_);
  EXPECT_EQ(run(u), UpdaterState::Offline);
  EXPECT_EQ(u.getStatusText(), app::uiTexts[app::TEXT_NO_DATA]);
  EXPECT_EQ(readGameFile("data/a.dat"), "old");
  EXPECT_EQ(u.getRetryCount(), 6);
  ASSERT_EQ(transport_->requests.size(), 8u);  // the version file, then seven attempts of the packet
  EXPECT_EQ(transport_->requests[0].maxResponseBytes, settings::maxVersionFileBytes);
  for (std::size_t i = 1; i < transport_->requests.size(); ++i) {
    EXPECT_EQ(transport_->requests[i].maxResponseBytes,
              static_cast<std::int64_t>(packet.size()) + settings::responseHeaderRoom);
  }
}

// A packet streams to its part file ("updater-<token>.part"); a download cut
// part way is continued by the retry with a range request, and whatever the
// server makes of that range, the game ends up with the published files.
TEST_F(EngineUpdater, ACutPacketIsResumedFromItsPartFile) {
  using Range = ScriptedAnswer::Range;
  struct Row {
    const char* what;
    Range range;
    bool otherBody;          // the second answer's bytes are not the archive's
    bool fetchedWholeAgain;  // a third request asks for the whole archive
  } rows[] = {
      {"206 with the rest", Range::Honour, false, false},
      {"200 to the range request: taken from byte 0", Range::Whole, false, false},
      {"206 with another range: asked again whole", Range::Elsewhere, false, true},
      {"206 of another file: the joined file is dropped, fetched whole", Range::Honour, true, true},
  };
  int serial = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReleasePublisher pub = scriptedPublisher();
    // Digits do not compress much: an archive of some size, new for each row.
    std::string content = std::to_string(++serial);
    for (int i = 0; content.size() < 60000; ++i) content += std::to_string(i * 7919 % 100003);
    pub.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", content}}}});
    const std::string archive = readFileBytes(pub.filePath("T0_install_1.gar"));
    const auto size = static_cast<std::int64_t>(archive.size());
    const std::int64_t kept = size * 9 / 10;
    const std::string path = "/" + pub.area() + "/T0_install_1.gar";
    ScriptedAnswer cut;
    cut.body = archive;
    cut.cutAfter = kept;
    ScriptedAnswer second;
    second.body = archive;
    second.range = row.range;
    if (row.otherBody) std::reverse(second.body.begin(), second.body.end());
    ScriptedAnswer whole;
    whole.body = archive;
    transport_->answers[path] = {cut, second, whole};

    Updater u(settings_);
    ASSERT_EQ(run(u), UpdaterState::Finished)
        << std::string(u.getStatusText().begin(), u.getStatusText().end());
    EXPECT_EQ(readGameFile("data/a.dat"), content);
    std::vector<std::int64_t> resumes;
    for (const DownloadRequest& request : transport_->requests) {
      if (request.path == path) resumes.push_back(request.resumeFrom);
    }
    std::vector<std::int64_t> expected{0, kept};
    if (row.fetchedWholeAgain) expected.push_back(0);
    EXPECT_EQ(resumes, expected);
    // What the part file takes of the second answer: the rest, all of it, or
    // nothing of a range that does not continue it.
    const std::int64_t secondTaken = row.range == Range::Honour  ? size - kept
                                     : row.range == Range::Whole ? size
                                                                 : 0;
    EXPECT_EQ(transport_->bytesToWriters, kept + secondTaken + (row.fetchedWholeAgain ? size : 0));
    EXPECT_EQ(u.getRetryCount(), 1) << "only the cut is a retry";
    for (const std::string& name : filesHere()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// The part file outlives a run that gives up (each retry resumes it), and the
// next run continues it; part files of archives no packet needs go first,
// never through a link.
TEST_F(EngineUpdater, APartFileOutlivesACutRunAndTheNextRunContinuesIt) {
  ReleasePublisher pub = scriptedPublisher();
  std::string content;
  for (int i = 0; content.size() < 60000; ++i) content += std::to_string(i * 7919 % 100003);
  pub.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", content}}}});
  const std::string archive = readFileBytes(pub.filePath("T0_install_1.gar"));
  const auto size = static_cast<std::int64_t>(archive.size());
  const std::string path = "/" + pub.area() + "/T0_install_1.gar";
  const std::string token = crypto::digestToHex(crypto::sha256OfBuffer(archive.data(), archive.size()));
  const std::string part = "updater-" + token + ".part";
  const std::string stale = "updater-" + std::string(64, 'b') + ".part";
  const std::string linked = "updater-" + std::string(64, 'c') + ".part";
  writeFileBytes(stale, "left by an older release");
  writeFileBytes("outside.txt", "not the updater's");
  std::error_code noLinks;  // wine makes none
  fs::create_symlink("outside.txt", linked, noLinks);
  ScriptedAnswer cut;
  cut.body = archive;
  cut.cutAfter = size / 10;
  transport_->answers[path] = {cut};

  {
    Updater first(settings_);
    EXPECT_EQ(run(first), UpdaterState::Offline);
    EXPECT_EQ(first.getRetryCount(), kRetryLimit);
  }
  // Every attempt added its tenth.
  const std::int64_t kept = (kRetryLimit + 1) * (size / 10);
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(part)), kept);
  EXPECT_TRUE(readFileBytes(part) == archive.substr(0, static_cast<std::size_t>(kept)));
  EXPECT_FALSE(fs::exists(stale));
  if (!noLinks) {
    EXPECT_TRUE(fs::is_symlink(linked));
  }
  EXPECT_EQ(readFileBytes("outside.txt"), "not the updater's");

  ScriptedAnswer whole;
  whole.body = archive;
  transport_->answers[path] = {whole};
  transport_->requests.clear();
  transport_->bytesToWriters = 0;
  Updater second(settings_);
  ASSERT_EQ(run(second), UpdaterState::Finished);
  EXPECT_EQ(readGameFile("data/a.dat"), content);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(transport_->bytesToWriters, size - kept) << "only the rest is fetched";
  EXPECT_EQ(second.getCarriedBytes(), kept);
  EXPECT_EQ(second.getDoneBytes(), second.getTotalBytes());
}

// A whole archive that is not the one the version file names is refused by
// the install, and its part file goes with it.
TEST_F(EngineUpdater, ARefusedArchiveTakesItsPartFileWithIt) {
  ReleasePublisher pub = scriptedPublisher();
  installDirectly({{"data/a.dat", "old"}});
  pub.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", "new content"}}}});
  std::string archive = readFileBytes(pub.filePath("T0_install_1.gar"));
  std::reverse(archive.begin(), archive.end());
  writeFileBytes(pub.filePath("T0_install_1.gar"), archive);
  Updater u(settings_);
  EXPECT_EQ(run(u), UpdaterState::Failed);
  EXPECT_NE(log().find("paket T0_install_1.gar"), std::string::npos) << log();
  EXPECT_EQ(readGameFile("data/a.dat"), "old");
  for (const std::string& name : filesHere()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}
