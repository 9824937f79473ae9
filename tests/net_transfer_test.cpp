#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/connection_registry.h"
#include "net/transfer.h"
#include "support/memory_limit.h"
#include "support/net_test_env.h"
#include "updater_settings.h"

namespace {

using testing_support::countNetLog;
using testing_support::finish;
using testing_support::NetServerTest;
using testing_support::waitUntil;

const char* const kCreated = "########## CONNECTION CREATED ##########";

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bodyOf(net::Transfer& t) {
  const char* body = t.getBody();
  return body == nullptr ? std::string() : std::string(body, static_cast<std::size_t>(t.getContentLength()));
}

class TransferTest : public NetServerTest {
 protected:
  std::string fixtureAuthority() const { return "127.0.0.1:" + std::to_string(servers_.fixturePort); }
};

// ---- nginx ----

TEST_F(TransferTest, FetchesFilesWholeFromTheServer) {
  for (const char* name : {"small.txt", "exact-131070.bin", "exact-131071.bin", "large-200m.bin"}) {
    const std::string expected = readWhole(servers_.www + "/" + name);
    ASSERT_FALSE(expected.empty()) << name;
    net::Transfer t("127.0.0.1", servers_.httpPort, std::string("/") + name, "", "", 0);
    ASSERT_TRUE(finish(t)) << name;
    EXPECT_FALSE(t.isOffline());
    EXPECT_EQ(t.getStatusCode(), 200) << name;
    ASSERT_EQ(t.getContentLength(), static_cast<int>(expected.size())) << name;
    EXPECT_EQ(t.getBodyBytesReceived(), static_cast<int>(expected.size()));
    ASSERT_NE(t.getBody(), nullptr);
    EXPECT_EQ(std::memcmp(t.getBody(), expected.data(), expected.size()), 0) << name;
    EXPECT_EQ(t.getErrorText(), std::nullopt) << name;
  }
}

TEST_F(TransferTest, ErrorStatusesAndRedirectsArriveAsTheyAre) {
  net::Transfer missing("127.0.0.1", servers_.httpPort, "/no-such-file.bin", "", "", 0);
  ASSERT_TRUE(finish(missing));
  EXPECT_EQ(missing.getStatusCode(), 404);
  EXPECT_NE(missing.getBody(), nullptr);

  net::Transfer moved("127.0.0.1", servers_.httpPort, "/redirect", "", "", 0);
  ASSERT_TRUE(finish(moved));
  EXPECT_EQ(moved.getStatusCode(), 302);
  ASSERT_NE(moved.getResponse(), nullptr);
  EXPECT_NE(std::string(moved.getResponse()).find("Location: "), std::string::npos);
  EXPECT_EQ(bodyOf(moved).find("a small file"), std::string::npos);  // not followed
  EXPECT_EQ(countNetLog(">HTTPConnection::send"), 2);
}

// ---- the request bytes ----

TEST_F(TransferTest, SendsExactlyTheRequestBytes) {
  const std::string port = std::to_string(servers_.fixturePort);
  struct Case {
    const char* name;
    std::string host;
    int hostPort;
    std::string path;
    std::string post;
    bool viaProxy;  // the fixture server plays the proxy for an unreachable host
    std::string expected;
  };
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const Case cases[] = {
      {"direct GET, own port", "127.0.0.1", servers_.fixturePort, "/echo?a=1", "", false,
       "GET /echo?a=1 HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
      {"direct POST, own port", "127.0.0.1", servers_.fixturePort, "/echo", "a=1&b=2", false,
       "POST /echo HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n" + form + "Content-Length: 7\r\n\r\na=1&b=2"},
      {"proxy GET, port 80", "updates.example", 80, "/echo/v.txt", "", true,
       "GET http://updates.example/echo/v.txt HTTP/1.0\r\nHost: updates.example\r\n\r\n"},
      {"proxy GET, port 8080", "updates.example", 8080, "/echo", "", true,
       "GET http://updates.example:8080/echo HTTP/1.0\r\nHost: updates.example:8080\r\n\r\n"},
      {"proxy POST, port 80", "updates.example", 80, "/echo", "x=y", true,
       "POST http://updates.example/echo HTTP/1.0\r\nHost: updates.example\r\n" + form +
           "Content-Length: 3\r\n\r\nx=y"},
  };
  for (const Case& c : cases) {
    net::Transfer t(c.host, c.hostPort, c.path, c.post, c.viaProxy ? "127.0.0.1" : "",
                    c.viaProxy ? servers_.fixturePort : 0);
    ASSERT_TRUE(finish(t)) << c.name;
    EXPECT_EQ(t.getStatusCode(), 200) << c.name;
    EXPECT_EQ(bodyOf(t), c.expected) << c.name;
  }

  // Port 80 without proxy: no port in the Host line, no absolute target.
  net::HTTPConnection* direct = net::createConnection("updates.example", 80, "", 0);
  ASSERT_NE(direct, nullptr);
  EXPECT_STREQ(direct->buildGetHeader("/v/version.txt"),
               "GET /v/version.txt HTTP/1.0\r\nHost: updates.example\r\n\r\n");
  EXPECT_EQ(std::string(direct->buildPostHeader("/p", std::string("ab\0cd", 5))),
            "POST /p HTTP/1.0\r\nHost: updates.example\r\n" + form + "Content-Length: 2\r\n\r\nab");
  net::destroyConnection(direct);
}

// A body sink takes the body in pieces (the response keeps the header
// alone); a range asks for the rest of a body, directly and through a proxy.
class CollectingSink final : public net::BodySink {
 public:
  bool begin(const net::ResponseHeader& header) override {
    header_ = header;
    return true;
  }
  bool write(const char* data, std::size_t size) override {
    bytes_.append(data, size);
    return true;
  }
  net::ResponseHeader header_;
  std::string bytes_;
};

TEST_F(TransferTest, ARangeRequestStreamsTheRestOfABodyToItsSink) {
  const std::string port = std::to_string(servers_.fixturePort);
  struct EchoCase {
    std::string host;
    int hostPort;
    bool viaProxy;
    std::string expected;
  } echoes[] = {
      {"127.0.0.1", servers_.fixturePort, false,
       "GET /echo HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\nRange: bytes=5-\r\n\r\n"},
      {"updates.example", 80, true,
       "GET http://updates.example/echo HTTP/1.0\r\nHost: updates.example\r\nRange: bytes=5-\r\n\r\n"},
  };
  for (const EchoCase& c : echoes) {
    net::Transfer t(c.host, c.hostPort, "/echo", "", c.viaProxy ? "127.0.0.1" : "",
                    c.viaProxy ? servers_.fixturePort : 0);
    t.setRangeFrom(5);
    ASSERT_TRUE(finish(t));
    EXPECT_EQ(bodyOf(t), c.expected);
  }

  const std::string expected = readWhole(servers_.www + "/exact-131071.bin");
  for (const bool viaProxy : {false, true}) {
    SCOPED_TRACE(viaProxy ? "through tinyproxy" : "direct");
    auto sink = std::make_shared<CollectingSink>();
    net::Transfer t("127.0.0.1", servers_.httpPort, "/exact-131071.bin", "", viaProxy ? "127.0.0.1" : "",
                    viaProxy ? servers_.proxyPort : 0);
    t.setBodySink(sink);
    t.setRangeFrom(100000);
    ASSERT_TRUE(finish(t));
    EXPECT_EQ(t.getStatusCode(), 206);
    EXPECT_EQ(sink->header_.rangeFirst, 100000);
    EXPECT_EQ(sink->header_.rangeLast, 131070);
    EXPECT_EQ(sink->header_.rangeComplete, 131071);
    EXPECT_TRUE(sink->bytes_ == expected.substr(100000)) << sink->bytes_.size();
    EXPECT_EQ(t.getContentLength(), 31071);
    EXPECT_STREQ(t.getBody(), "");  // the response is the header alone
  }
  EXPECT_EQ(countNetLog("resume from byte 100000"), 2);
}

// How a body ends: with a Content-Length, only the announced bytes make it
// whole; a close or a reset before them is a cut, which hands over no
// response and leaves what came in a sink, for a range request to continue.
// Without Content-Length the close ends the body. Bytes past the announced
// length are not the body's. Each case in memory and through a sink.
TEST_F(TransferTest, ABodyEndsAtItsContentLengthAndACloseBeforeItIsACut) {
  std::string file(300000, 0);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 7919) >> 5);
  struct Case {
    const char* how;  // the fixture server's /body-<how>-<at>- behaviour
    const char* at;
    std::int64_t sent;  // body bytes of the first answer
    bool cut;
  };
  const std::int64_t size = static_cast<std::int64_t>(file.size());
  const Case cases[] = {
      {"close", "0", 0, true},
      {"close", "500", size / 2, true},
      {"close", "900", size * 9 / 10, true},
      {"close", "short1", size - 1, true},
      {"reset", "0", 0, true},
      {"reset", "500", size / 2, true},
      {"reset", "900", size * 9 / 10, true},
      {"reset", "short1", size - 1, true},
      {"nolength", "0", size, false},
      {"longer", "0", size, false},
  };
  const auto completeReads = [] {
    const std::vector<std::string> texts = testing_support::netLogTexts();
    return std::count_if(texts.begin(), texts.end(),
                         [](const std::string& t) { return t.rfind("(received total: ", 0) == 0; });
  };
  int serial = 0;
  for (const Case& c : cases) {
    for (const bool sunk : {false, true}) {
      const std::string area = std::string("body-") + c.how + "-" + c.at + "-t" + std::to_string(serial++);
      SCOPED_TRACE(area + (sunk ? " through a sink" : " in memory"));
      std::filesystem::create_directories(servers_.www + "/" + area);
      std::ofstream(servers_.www + "/" + area + "/body.bin", std::ios::binary) << file;
      const std::string path = "/" + area + "/body.bin";
      const auto receivedBefore = completeReads();
      const int cutsBefore = countNetLog("(bad error)");

      auto sink = std::make_shared<CollectingSink>();
      net::Transfer t("127.0.0.1", servers_.fixturePort, path, "", "", 0);
      if (sunk) t.setBodySink(sink);
      ASSERT_TRUE(finish(t));
      EXPECT_EQ(countNetLog("(bad error)") - cutsBefore, c.cut ? 1 : 0);
      EXPECT_EQ(completeReads() - receivedBefore, c.cut ? 0 : 1);
      if (c.cut) {
        EXPECT_EQ(t.getResponse(), nullptr);
        EXPECT_EQ(t.getBody(), nullptr);
        if (!sunk) continue;
        EXPECT_EQ(static_cast<std::int64_t>(sink->bytes_.size()), c.sent);
        EXPECT_TRUE(sink->bytes_ == file.substr(0, sink->bytes_.size()));
        // The rest, asked for as a range, makes the file whole.
        auto rest = std::make_shared<CollectingSink>();
        net::Transfer more("127.0.0.1", servers_.fixturePort, path, "", "", 0);
        more.setBodySink(rest);
        more.setRangeFrom(static_cast<std::int64_t>(sink->bytes_.size()));
        ASSERT_TRUE(finish(more));
        const bool ranged = !sink->bytes_.empty();
        EXPECT_EQ(more.getStatusCode(), ranged ? 206 : 200);
        EXPECT_TRUE(sink->bytes_ + rest->bytes_ == file) << rest->bytes_.size();
        continue;
      }
      EXPECT_EQ(t.getStatusCode(), 200);
      EXPECT_EQ(t.getContentLength(), size);
      EXPECT_TRUE((sunk ? sink->bytes_ : bodyOf(t)) == file);
    }
  }
}

// ---- stepped only when there is something to do ----

// Set by a transfer's listener; shared with it, as a connection may call it
// after the transfer is gone.
struct Woken {
  std::mutex lock;
  std::condition_variable signal;
  bool woken = false;  // guarded by lock
  void wake() {
    std::lock_guard<std::mutex> hold(lock);
    woken = true;
    signal.notify_all();
  }
  // False when no call came within the limit (the exchange was left waiting).
  bool wait() {
    std::unique_lock<std::mutex> hold(lock);
    const bool called = signal.wait_for(hold, std::chrono::seconds(20), [this] { return woken; });
    woken = false;
    return called;
  }
};

// Steps again only when the transfer can go on at once or the worker has
// called the listener since: the caller of a transfer never needs to poll.
TEST_F(TransferTest, AnExchangeNeedsNoPollingBetweenTheWorkersMoves) {
  auto woken = std::make_shared<Woken>();
  const auto listener = [woken] { woken->wake(); };
  struct Case {
    const char* name;
    int port;
    const char* path;
    bool viaProxy;
    int status;
  } cases[] = {
      {"small file", servers_.httpPort, "/small.txt", false, 200},
      {"a chunk and a byte", servers_.httpPort, "/exact-131071.bin", false, 200},
      {"not found", servers_.httpPort, "/no-such-file.bin", false, 404},
      {"through the proxy", servers_.httpPort, "/small.txt", true, 200},
      {"through the proxy again, on its connection", servers_.httpPort, "/small.txt", true, 200},
      {"refused", 1, "/small.txt", false, 0},
  };
  for (const Case& c : cases) {
    net::Transfer t("127.0.0.1", c.port, c.path, "", c.viaProxy ? "127.0.0.1" : "",
                    c.viaProxy ? servers_.proxyPort : 0, listener);
    bool finished = false;
    for (int steps = 0; steps < 1000 && !finished; ++steps) {
      finished = t.step();
      if (!finished && !t.canStepNow()) {
        ASSERT_TRUE(woken->wait()) << c.name << ": left waiting";
      }
    }
    ASSERT_TRUE(finished) << c.name;
    EXPECT_EQ(t.getStatusCode(), c.status) << c.name;
  }
  EXPECT_EQ(countNetLog(kCreated), 5);
}

// ---- through tinyproxy ----

TEST_F(TransferTest, TransfersThroughOneProxyShareAConnectionDirectOnesNever) {
  const std::string small = readWhole(servers_.www + "/small.txt");
  net::Connection* first = nullptr;
  for (int i = 0; i < 2; ++i) {
    net::Transfer t("127.0.0.1", servers_.httpPort, "/small.txt", "", "127.0.0.1", servers_.proxyPort);
    if (i == 0) first = net::sharedConnection;
    EXPECT_EQ(net::sharedConnection, first);
    ASSERT_TRUE(finish(t));
    EXPECT_EQ(t.getStatusCode(), 200);
    EXPECT_EQ(bodyOf(t), small);
  }
  EXPECT_EQ(countNetLog(kCreated), 1);
  EXPECT_EQ(countNetLog("proxy = 127.0.0.1:" + std::to_string(servers_.proxyPort)), 2);

  for (int i = 0; i < 2; ++i) {
    net::Transfer t("127.0.0.1", servers_.httpPort, "/small.txt", "", "", 0);
    ASSERT_TRUE(finish(t));
    EXPECT_EQ(bodyOf(t), small);
  }
  EXPECT_EQ(countNetLog(kCreated), 3);
  EXPECT_EQ(countNetLog("no proxy"), 2);
}

TEST_F(TransferTest, AResponseLeftBehindNeverReachesTheNextTransfer) {
  const std::string index = readWhole(servers_.www + "/index.html");
  {
    // Deleted with its response complete but not fetched.
    net::Transfer left("127.0.0.1", servers_.httpPort, "/small.txt", "", "127.0.0.1", servers_.proxyPort);
    // Stepped until the step that sends the request (only the caller moves a
    // connection on from "connected"), and never again: a later step would
    // take the response as soon as it is complete.
    ASSERT_TRUE(waitUntil([&] {
      const int state = net::sharedConnection->getState();
      left.step();
      return state == net::Connection::STATE_CONNECTED;
    }));
    ASSERT_TRUE(
        waitUntil([&] { return net::sharedConnection->getState() == net::Connection::STATE_RECEIVED; }));
  }
  {
    net::Transfer next("127.0.0.1", servers_.httpPort, "/index.html", "", "127.0.0.1", servers_.proxyPort);
    ASSERT_TRUE(finish(next));
    EXPECT_EQ(bodyOf(next), index);
  }
  EXPECT_EQ(countNetLog(kCreated), 1);  // the connection itself was fine to keep
  {
    // Deleted while the response is still coming.
    net::Transfer left("127.0.0.1", servers_.fixturePort, "/trickle", "", "127.0.0.1", servers_.proxyPort);
    ASSERT_TRUE(waitUntil([&] {
      left.step();
      return net::sharedConnection->getReceivedBytes() > 0;
    }));
  }
  net::Transfer next("127.0.0.1", servers_.fixturePort, "/echo", "", "127.0.0.1", servers_.proxyPort);
  ASSERT_TRUE(finish(next));
  EXPECT_EQ(next.getStatusCode(), 200);
  EXPECT_EQ(bodyOf(next).rfind("GET /echo HTTP/1.0\r\n", 0), 0u) << bodyOf(next);
}

// ---- misbehaving server ----

TEST_F(TransferTest, ServerThatNeverAnswersTimesOutAfterSixtySeconds) {
  net::Transfer t("127.0.0.1", servers_.fixturePort, "/silent", "", "", 0);
  ASSERT_TRUE(waitUntil([&] {
    t.step();
    return net::sharedConnection->getState() == net::Connection::STATE_RECEIVING;
  }));
  // Many steps in, nothing has happened yet.
  ASSERT_TRUE(waitUntil([] { return countNetLog("+++++ INTERNALSTATE_ONLINE_TORECEIVE +++++") >= 5; }));
  EXPECT_FALSE(t.step());
  clock_.advanceMs(61000);
  ASSERT_TRUE(finish(t));
  EXPECT_EQ(t.getBody(), nullptr);
  const auto error = t.getErrorText();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("E406: receiving failed (timeout) (State:5, IntSt.(+LastAIntSt.):8(8)", 0), 0u)
      << *error;
  EXPECT_NE(error->find("ESock.:-5) => (State:7, IntSt.(+LastAIntSt.):9(8)"), std::string::npos) << *error;
}

TEST_F(TransferTest, ServerThatStallsMidResponseIsCutAsTooSlow) {
  net::Transfer t("127.0.0.1", servers_.fixturePort, "/stall", "", "", 0);
  // Step until the header has come in a snapshot of the first chunk.
  ASSERT_TRUE(waitUntil([&] {
    t.step();
    return t.getStatusCode() == 200;
  }));
  EXPECT_EQ(t.getContentLength(), 1000000);
  EXPECT_GT(t.getBodyBytesReceived(), 0);
  // The rest of the data may still be on its way; keep time moving until the
  // reader gives up. A window without data is below the minimum rate, so the
  // read ends there, before the read time-out. The transfer must then finish
  // by itself, without polling for ever.
  ASSERT_TRUE(waitUntil([&] {
    clock_.advanceMs(1000);
    return countNetLog("(too slow)") == 1;
  }));
  ASSERT_TRUE(finish(t));
  EXPECT_EQ(countNetLog("(timeout)"), 0);
  const auto error = t.getErrorText();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("E408: receiving failed (fewer than ", 0), 0u) << *error;
  EXPECT_EQ(t.getResponse(), nullptr);
  EXPECT_EQ(t.getBody(), nullptr);
}

TEST_F(TransferTest, OddResponsesNeverLetACallerReadPastTheData) {
  struct Case {
    const char* path;
    int status;
    bool hasBlankLine;
    int contentLength;  // what a caller may read from getBody()
  };
  const Case cases[] = {
      {"/cut-header", 200, false, 28},  // the raw response is all there is
      {"/http11-404", 404, true, 9},
      {"/no-length", 200, true, 777},
  };
  for (const Case& c : cases) {
    net::Transfer t("127.0.0.1", servers_.fixturePort, c.path, "", "", 0);
    ASSERT_TRUE(finish(t)) << c.path;
    EXPECT_EQ(t.getStatusCode(), c.status) << c.path;
    ASSERT_NE(t.getBody(), nullptr) << c.path;
    EXPECT_EQ(t.getBody() == t.getResponse(), !c.hasBlankLine) << c.path;
    EXPECT_EQ(t.getContentLength(), c.contentLength) << c.path;
    if (c.hasBlankLine) {
      EXPECT_EQ(t.getBodyBytesReceived(), c.contentLength) << c.path;
    }
    EXPECT_EQ(t.getBody()[t.getContentLength()], 0) << c.path;  // the terminating 0 follows the data
  }
}

TEST_F(TransferTest, ResponsesOfAFullChunkAndOneMore) {
  for (int total : {131070, 131071}) {
    net::Transfer t("127.0.0.1", servers_.fixturePort, total == 131070 ? "/exact-chunk" : "/exact-chunk-1",
                    "", "", 0);
    ASSERT_TRUE(finish(t));
    EXPECT_EQ(t.getStatusCode(), 200);
    EXPECT_EQ(countNetLog("(received total: " + std::to_string(total) + "+1)"), 1);
    EXPECT_EQ(static_cast<int>(t.getBody() - t.getResponse()) + t.getContentLength(), total);
  }
}

TEST_F(TransferTest, AbortedReceiveDeliversWhatHasArrived) {
  // The fixture announces 1e8 bytes, sends 300000 at once, then 16 bytes every
  // 20 ms for a minute before it closes. Without the abort the read would wait
  // for the close and bring 348000.
  constexpr int kBulk = 300000;
  constexpr int kTricklePerSecond = 16 * 50;
  net::Transfer t("127.0.0.1", servers_.fixturePort, "/trickle", "", "", 0);
  ASSERT_TRUE(waitUntil([&] {
    t.step();
    return net::sharedConnection->getReceivedBytes() > 0;
  }));
  const std::int64_t atAbort = net::sharedConnection->getReceivedBytes();
  net::sharedConnection->abortReceive();
  EXPECT_TRUE(net::sharedConnection->isReceiveAborted());
  // Well inside the minute the server goes on sending.
  ASSERT_TRUE(finish(t, std::chrono::seconds(20)));
  EXPECT_EQ(t.getStatusCode(), 200);
  // What had arrived when the abort came, and at most a few seconds more.
  EXPECT_GE(t.getBody() - t.getResponse() + t.getContentLength(), atAbort);
  EXPECT_LT(t.getContentLength(), kBulk + 5 * kTricklePerSecond);
  EXPECT_EQ(t.getBody()[t.getContentLength()], 0);
}

}  // namespace

namespace {

// The transfer ended without a response, with the minimum rate's E408 text and
// one "(too slow)" line in the network log.
void expectCutAsTooSlow(net::Transfer& t) {
  EXPECT_EQ(t.getResponse(), nullptr);
  const auto error = t.getErrorText();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("E408: receiving failed (fewer than " + std::to_string(settings::minReceiveBytes) +
                             " bytes in " + std::to_string(settings::minReceiveWindowSeconds) + " s)",
                         0),
            0u)
      << *error;
  EXPECT_EQ(countNetLog("(too slow)"), 1);
}

// ---- limits ----

TEST_F(TransferTest, AResponseLargerThanItsLimitFailsAsItPassesIt) {
  struct Case {
    const char* path;
    std::int64_t limit;
    bool refused;
  };
  const Case cases[] = {
      {"/endless", 1 << 20, true},     // never ends by itself
      {"/exact-chunk", 131069, true},  // one byte over
      {"/exact-chunk", 131070, false},
  };
  for (const Case& c : cases) {
    net::Transfer t("127.0.0.1", servers_.fixturePort, c.path, "", "", 0);
    t.setMaxResponseBytes(c.limit);
    ASSERT_TRUE(finish(t, std::chrono::seconds(10))) << c.path << " " << c.limit;
    const auto error = t.getErrorText();
    if (!c.refused) {
      EXPECT_EQ(error, std::nullopt) << c.limit;
      EXPECT_EQ(t.getStatusCode(), 200);
      continue;
    }
    EXPECT_EQ(t.getResponse(), nullptr) << c.path;
    EXPECT_EQ(t.getBody(), nullptr) << c.path;
    ASSERT_TRUE(error.has_value()) << c.path;
    const std::string expected =
        "E407: receiving failed (response larger than " + std::to_string(c.limit) + " bytes) (State:5";
    EXPECT_EQ(error->rfind(expected, 0), 0u) << *error;
  }
  EXPECT_EQ(countNetLog("(too large)"), 2);
}

// A peer that announces 1.6 GB and sends little costs little memory for every
// download, with the limits the engine gives each (for the packet, the size
// its signed line gives, or none).
TEST_F(TransferTest, AnAnnouncedLengthOfGigabytesCostsLittleMemory) {
  if (testing_support::residentBytes() < 0)
    GTEST_SKIP() << "resident memory is measured on Linux, without sanitizers";
  struct Case {
    const char* download;
    std::int64_t limit;
  } cases[] = {
      {"version file", settings::maxVersionFileBytes},
      {"new updater", settings::maxUpdaterBytes},
      {"packet of a signed size of 1 MB", 1000000 + settings::responseHeaderRoom},
      {"packet without a signed size", settings::maxPacketBytes},
  };
  for (const Case& c : cases) {
    const std::int64_t before = testing_support::residentBytes();
    std::int64_t peak = before;
    {
      net::Transfer t("127.0.0.1", servers_.fixturePort, "/announce-1600m", "", "", 0);
      t.setMaxResponseBytes(c.limit);
      // The header is in, and the worker has had a second to act on it.
      ASSERT_TRUE(waitUntil([&] {
        t.step();
        return t.getBodyBytesReceived() > 0;
      })) << c.download;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (std::chrono::steady_clock::now() < end) {
        t.step();
        peak = std::max(peak, testing_support::residentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    net::releaseSharedConnection();
    std::printf("%s: resident memory grew by %lld KiB\n", c.download,
                static_cast<long long>((peak - before) / 1024));
    EXPECT_LT(peak - before, std::int64_t{128} << 20) << c.download;
  }
}

// A response the process cannot hold fails its own transfer with E409; the
// process and the transport go on. Memory runs out for real: the exchange runs
// in a child process whose address space is capped a little above what it
// uses, and the growing buffer of a response that never ends reaches the cap.
TEST_F(TransferTest, AResponseThatOutgrowsMemoryFailsItsTransferAndNothingElse) {
  if (!testing_support::canLimitAddressSpace()) GTEST_SKIP() << "the address space cannot be limited here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!testing_support::limitAddressSpace(std::uint64_t{192} << 20)) {
          std::fputs("no limit\n", stderr);
          std::_Exit(2);
        }
        net::Transfer endless("127.0.0.1", servers_.fixturePort, "/endless", "", "", 0);
        if (!finish(endless, std::chrono::seconds(60))) std::_Exit(3);
        const auto error = endless.getErrorText();
        std::fprintf(stderr, "error: %s\n", error.value_or("none").c_str());
        if (!error || error->rfind("E409: receiving failed (out of memory) (State:5", 0) != 0 ||
            endless.getBody() != nullptr || countNetLog("(out of memory)") != 1)
          std::_Exit(4);
        net::Transfer next("127.0.0.1", servers_.httpPort, "/small.txt", "", "", 0);
        if (!finish(next) || next.getErrorText() || next.getStatusCode() != 200) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- ending a read ----

TEST_F(TransferTest, AbortAndDestroyEndAReadThatNeverPauses) {
  // Limited, so that a read that misses the request ends at the limit, with
  // an error, instead of growing.
  constexpr std::int64_t kLimit = 256 << 20;
  {
    net::Transfer t("127.0.0.1", servers_.fixturePort, "/endless", "", "", 0);
    t.setMaxResponseBytes(kLimit);
    ASSERT_TRUE(waitUntil([&] {
      t.step();
      return net::sharedConnection->getReceivedBytes() > 0;
    }));
    net::sharedConnection->abortReceive();
    ASSERT_TRUE(finish(t, std::chrono::seconds(20)));
    EXPECT_EQ(t.getErrorText(), std::nullopt);
    EXPECT_EQ(t.getStatusCode(), 200);
    EXPECT_GT(t.getContentLength(), 0);
    EXPECT_EQ(t.getBody()[t.getContentLength()], 0);
  }
  {
    net::Transfer t("127.0.0.1", servers_.fixturePort, "/endless", "", "", 0);
    t.setMaxResponseBytes(kLimit);
    ASSERT_TRUE(waitUntil([&] {
      t.step();
      return net::sharedConnection->getReceivedBytes() > 0;
    }));
    net::releaseSharedConnection();
    // The worker leaves the read and deletes its connection.
    EXPECT_TRUE(waitUntil([] { return countNetLog("########## CONNECTION DESTROYED ##########") == 2; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(countNetLog("(too large)"), 0);
  }
}

TEST_F(TransferTest, AReadBelowTheMinimumRateFailsLikeATimeOut) {
  // One byte every 300 ms: each keeps the read time-out away.
  net::Transfer t("127.0.0.1", servers_.fixturePort, "/drip", "", "", 0);
  ASSERT_TRUE(waitUntil([&] {
    t.step();
    return countNetLog("<HTTPConnection::receiveData") == 1;
  }));
  // The read measures its windows from its own start, which follows the log
  // line: time moved before it would only move the window's start. Once a
  // dripped byte has come in, the read is surely under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(t.step());
  clock_.advanceMs(std::int64_t{settings::minReceiveWindowSeconds} * 1000 + 1000);
  ASSERT_TRUE(finish(t, std::chrono::seconds(10)));
  expectCutAsTooSlow(t);
}

TEST_F(TransferTest, BurstsThatAverageBelowTheMinimumRateAreCut) {
  // 1 KiB at once, then nothing for 59 s, again and again: each burst alone
  // fills a window, and no silence reaches the read time-out.
  net::Transfer t("127.0.0.1", servers_.fixturePort, "/drip-kib", "", "", 0);
  ASSERT_TRUE(waitUntil([&] {
    t.step();
    return countNetLog("<HTTPConnection::receiveData") == 1;
  }));
  for (int burst = 0; burst < 4 && countNetLog("(too slow)") == 0; ++burst) {
    std::this_thread::sleep_for(std::chrono::milliseconds(350));  // the next burst is in
    clock_.advanceMs(59000);
    waitUntil([] { return countNetLog("(too slow)") > 0; }, std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(finish(t, std::chrono::seconds(10)));
  expectCutAsTooSlow(t);
  EXPECT_EQ(countNetLog("(timeout)"), 0);
}

TEST_F(TransferTest, ASlowButSteadyReadAboveTheMinimumRateIsNotCut) {
  // 1 KiB every 100 ms of real time while the clock moves 3 s at a time:
  // about 10 KiB in every window, for four windows and more.
  net::Transfer t("127.0.0.1", servers_.fixturePort, "/steady", "", "", 0);
  std::int64_t movedMs = 0;
  ASSERT_TRUE(waitUntil([&] {
    if (t.step()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    clock_.advanceMs(3000);
    movedMs += 3000;
    return false;
  }));
  EXPECT_GE(movedMs, std::int64_t{settings::minReceiveWindowSeconds} * 1000 * 3);
  EXPECT_EQ(t.getErrorText(), std::nullopt);
  EXPECT_EQ(t.getStatusCode(), 200);
  EXPECT_EQ(t.getContentLength(), 40960);
  EXPECT_EQ(countNetLog("(too slow)"), 0);
}

}  // namespace

namespace {

// ---- sizes past 32 bits ----

// A connection whose state and counts the test sets, standing where the
// transport's stands: a response of gigabytes is counted without being held.
class StagedConnection final : public net::Connection {
 public:
  bool hasStepped() override { return true; }
  int getState() override { return publicState_.load(); }
  std::optional<std::string> getError() override { return std::nullopt; }
  void connect() override {}
  void disconnect() override {}
  void send(const char*, int) override {}
  void receive(std::unique_ptr<char[]>& data, int& length) override {
    length = static_cast<int>(response.size());
    data = std::make_unique<char[]>(response.size() + 1);
    std::memcpy(data.get(), response.data(), response.size());
    data[response.size()] = 0;
    publicState_ = STATE_IDLE;
  }
  std::int64_t getReceivedBytes() override { return received; }
  void abortReceive() override {}
  bool isReceiveAborted() override { return false; }
  const std::string& targetHost() const override { return host_; }
  int targetPort() const override { return 80; }
  const std::string& viaHost() const override { return host_; }
  int viaPort() const override { return 80; }
  void setMaxResponseBytes(std::int64_t) override {}
  const char* buildGetHeader(const std::string&) override { return ""; }
  const char* buildPostHeader(const std::string&, const std::string&) override { return ""; }
  bool requestSnapshot() override { return true; }
  bool takeSnapshot(std::unique_ptr<char[]>& data, int& size) override {
    size = static_cast<int>(snapshot.size());
    data = std::make_unique<char[]>(snapshot.size() + 1);
    std::memcpy(data.get(), snapshot.data(), snapshot.size());
    data[snapshot.size()] = 0;
    return true;
  }
  void release() override {}

  void setState(int state) { publicState_ = state; }
  std::string snapshot, response;
  std::int64_t received = 0;

 private:
  std::string host_ = "update.invalid";
};

TEST(TransferSizes, ALengthAndCountPastTwoAndFourGibibytesAreReportedWhole) {
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 5000000000\r\n\r\n";
  StagedConnection connection;
  net::sharedConnection = &connection;
  {
    net::Transfer t("update.invalid", 80, "/p.gar", "", "update.invalid", 80);
    ASSERT_EQ(net::sharedConnection, &connection);
    connection.setState(net::Connection::STATE_IDLE);
    EXPECT_FALSE(t.step());  // asks to connect
    connection.setState(net::Connection::STATE_RECEIVING);
    connection.snapshot = header + "body";
    connection.received = 4500000000;  // counted, not held
    EXPECT_FALSE(t.step());
    EXPECT_EQ(t.getStatusCode(), 200);
    EXPECT_EQ(t.getContentLength(), 5000000000);
    EXPECT_EQ(t.getBodyBytesReceived(), 4500000000 - static_cast<std::int64_t>(header.size()));
    // What arrives in the end is all a caller may read.
    connection.response = header + "cut short";
    connection.setState(net::Connection::STATE_RECEIVED);
    EXPECT_FALSE(t.step());
    EXPECT_TRUE(t.step());
    EXPECT_EQ(t.getContentLength(), 9);
    EXPECT_EQ(std::string(t.getBody(), 9), "cut short");
  }
  net::sharedConnection = nullptr;
}

}  // namespace
