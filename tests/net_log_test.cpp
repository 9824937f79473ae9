#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "net/http_connection.h"
#include "net/net_log.h"
#include "support/net_test_env.h"

namespace {

using testing_support::countNetLog;
using testing_support::netLogLines;
using testing_support::netLogTexts;
using testing_support::NetTest;
using testing_support::waitUntil;

const char* const kOpened = "============================== LOGFILE OPENED ==============================";
const char* const kClosed = "============================== LOGFILE CLOSED ==============================";

class NetLog : public NetTest {};

TEST_F(NetLog, LinesCarryIdentityTextAndClock) {
  HTTPConnection* connection = HTTPConnection::createConnection("updates.example", 80, "", 0);
  ASSERT_NE(connection, nullptr);
  HTTPConnection::destroyConnection(connection);
  HTTPConnection::shutdown();

  const auto lines = netLogLines();
  ASSERT_GE(lines.size(), 4u);
  const std::regex form(R"(\(([0-9a-f]+)\) (.*) \(clock:\d+\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines.front(), m, form));
  EXPECT_EQ(m[1], "0");
  EXPECT_EQ(m[2], kOpened);
  std::string connectionId;
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    if (m[2] == "########## CONNECTION CREATED ##########") connectionId = m[1];
    if (m[2] == ">HTTPConnection::startup" || m[2] == ">#HTTPConnection::createConnection") {
      EXPECT_EQ(m[1], "0");
    }
    if (m[2] == "########## CONNECTION DESTROYED ##########") {
      EXPECT_EQ(m[1], connectionId);
    }
  }
  EXPECT_NE(connectionId, "0");
  EXPECT_FALSE(connectionId.empty());
  ASSERT_TRUE(std::regex_match(lines.back(), m, form));
  EXPECT_EQ(m[1], "0");
  EXPECT_EQ(m[2], kClosed);
}

TEST_F(NetLog, SecondStartupIsRefusedAndLogsOneOpening) {
  HTTPConnection::startup();
  EXPECT_TRUE(HTTPConnection::isStartedUp());
  const auto texts = netLogTexts();
  EXPECT_EQ(countNetLog(kOpened), 1);
  const std::vector<std::string> expected = {kOpened,
                                             ">HTTPConnection::startup",
                                             "::WSAStartup",
                                             ">HTTPConnection::startup",
                                             "E901: already started up",
                                             ">HTTPConnection::isStartedUp",
                                             "started up"};
  EXPECT_EQ(texts, expected);
}

TEST_F(NetLog, NothingIsWrittenAfterShutdown) {
  HTTPConnection::shutdown();
  const auto before = netLogLines();
  ASSERT_FALSE(before.empty());
  EXPECT_NE(before.back().find(kClosed), std::string::npos);
  EXPECT_FALSE(isNetLogOpen());

  logNet(0, "late line");
  EXPECT_FALSE(HTTPConnection::isStartedUp());
  HTTPConnection::shutdown();
  EXPECT_EQ(HTTPConnection::createConnection("updates.example", 80, "", 0), nullptr);
  EXPECT_EQ(netLogLines(), before);
}

TEST_F(NetLog, ServerTextNamesTheProxyOnlyWhenThereIsOne) {
  HTTPConnection* viaProxy = HTTPConnection::createConnection("updates.example", 80, "proxy.example", 8080);
  HTTPConnection* direct = HTTPConnection::createConnection("updates.example", 80, "", 0);
  HTTPConnection* samePort = HTTPConnection::createConnection("updates.example", 80, "updates.example", 8080);
  ASSERT_TRUE(viaProxy && direct && samePort);
  EXPECT_EQ(viaProxy->getServerText(), "Game-Server: updates.example:80   Proxy-Server: proxy.example:8080");
  EXPECT_EQ(direct->getServerText(), "Game-Server: updates.example:80   no Proxy-Server");
  EXPECT_EQ(samePort->getServerText(),
            "Game-Server: updates.example:80   Proxy-Server: updates.example:8080");
  for (HTTPConnection* c : {viaProxy, direct, samePort}) HTTPConnection::destroyConnection(c);
}

TEST_F(NetLog, StatusTextShowsStatesFlagsAndSocketError) {
  HTTPConnection* connection = HTTPConnection::createConnection("updates.example", 80, "", 0);
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(waitUntil([&] { return connection->hasStepped(); }));
  EXPECT_TRUE(
      std::regex_match(connection->getStatusText(),
                       std::regex(R"(State:1, IntSt\.\(\+LastAIntSt\.\):4\(0\), ConnSt\.:\d+ / ESock\.:0)")))
      << connection->getStatusText();
  HTTPConnection::destroyConnection(connection);
}

}  // namespace
