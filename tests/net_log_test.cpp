/*
 * Checks what the net layer writes to its network log, and the one-line texts a connection gives
 * about its servers and its state. Log lines are read back through the test environment's helpers
 * and compared either split into identity, text and clock, or as bare texts in order. The layer is
 * already started up when a test body begins, so the log has its opening line by then. A test that
 * wants the closing line has to call net::shutdown() itself before it reads the log.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/connection_registry.h"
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

bool allOf(const std::string& text, const char* characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}

// Splits a line of the form "(identity) text (clock:ms)"; false if it has
// another form.
bool splitLine(const std::string& line, std::string& identity, std::string& text) {
  // The first ") " ends the identity and the last " (clock:" starts the clock, so a text that
  // holds either mark stays whole. In "(0) abc (clock:57)" close is 2 and clock is 7, which gives
  // "0", "abc" and "57".
  const auto close = line.find(") ");
  const auto clock = line.rfind(" (clock:");
  // clock may equal close + 2, which means an empty text; a smaller value would make the length of
  // the text wrap round. The clock mark ends in a colon, so a final ')' lies beyond it and the
  // digit count cannot wrap either.
  if (line.empty() || line[0] != '(' || close == std::string::npos || clock == std::string::npos ||
      clock < close + 2 || line.back() != ')')
    return false;
  identity = line.substr(1, close - 1);
  text = line.substr(close + 2, clock - close - 2);
  const std::string ms = line.substr(clock + 8, line.size() - clock - 9);
  // The outputs are already overwritten here, even when this last check returns false.
  return allOf(identity, "0123456789abcdef") && allOf(ms, "0123456789");
}

class NetLog : public NetTest {};

TEST_F(NetLog, LinesCarryIdentityTextAndClock) {
  net::HTTPConnection* connection = net::createConnection("updates.example", 80, "", 0);
  ASSERT_NE(connection, nullptr);
  net::destroyConnection(connection);
  net::shutdown();

  const auto lines = netLogLines();
  ASSERT_GE(lines.size(), 4u);
  std::string id;
  std::string text;
  ASSERT_TRUE(splitLine(lines.front(), id, text)) << lines.front();
  EXPECT_EQ(id, "0");
  EXPECT_EQ(text, kOpened);
  // Stays empty until a creation line is met, so the check after the loop also fails when none was
  // logged.
  std::string connectionId;
  for (const std::string& line : lines) {
    ASSERT_TRUE(splitLine(line, id, text)) << line;
    if (text == "########## CONNECTION CREATED ##########") connectionId = id;
    if (text == ">HTTPConnection::startup" || text == ">#HTTPConnection::createConnection") {
      EXPECT_EQ(id, "0");
    }
    if (text == "########## CONNECTION DESTROYED ##########") {
      EXPECT_EQ(id, connectionId);
    }
  }
  EXPECT_NE(connectionId, "0");
  EXPECT_FALSE(connectionId.empty());
  ASSERT_TRUE(splitLine(lines.back(), id, text));
  EXPECT_EQ(id, "0");
  EXPECT_EQ(text, kClosed);
}

TEST_F(NetLog, SecondStartupIsRefusedAndLogsOneOpening) {
  // This is the second call: the first shows up in the expected list with its WSAStartup line,
  // while this one ends in E901 without another.
  net::startup();
  EXPECT_TRUE(net::isStartedUp());
  const auto texts = netLogTexts();
  EXPECT_EQ(countNetLog(kOpened), 1);
  // The isStartedUp() call above logs two lines of its own, so a further call before the texts are
  // read would break this exact list.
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
  net::shutdown();
  const auto before = netLogLines();
  ASSERT_FALSE(before.empty());
  EXPECT_NE(before.back().find(kClosed), std::string::npos);
  EXPECT_FALSE(net::isNetLogOpen());

  // Each call from here on must leave the log as it was, including the second shutdown and the
  // refused connection.
  net::logNet(0, "late line");
  EXPECT_FALSE(net::isStartedUp());
  net::shutdown();
  EXPECT_EQ(net::createConnection("updates.example", 80, "", 0), nullptr);
  EXPECT_EQ(netLogLines(), before);
}

TEST_F(NetLog, ServerTextNamesTheProxyOnlyWhenThereIsOne) {
  net::HTTPConnection* viaProxy = net::createConnection("updates.example", 80, "proxy.example", 8080);
  net::HTTPConnection* direct = net::createConnection("updates.example", 80, "", 0);
  // The proxy has the target's own host name but another port, and must still be named.
  net::HTTPConnection* samePort = net::createConnection("updates.example", 80, "updates.example", 8080);
  ASSERT_TRUE(viaProxy && direct && samePort);
  EXPECT_EQ(viaProxy->getServerText(), "Game-Server: updates.example:80   Proxy-Server: proxy.example:8080");
  EXPECT_EQ(direct->getServerText(), "Game-Server: updates.example:80   no Proxy-Server");
  EXPECT_EQ(samePort->getServerText(),
            "Game-Server: updates.example:80   Proxy-Server: updates.example:8080");
  for (net::HTTPConnection* c : {viaProxy, direct, samePort}) net::destroyConnection(c);
}

TEST_F(NetLog, StatusTextShowsStatesFlagsAndSocketError) {
  net::HTTPConnection* connection = net::createConnection("updates.example", 80, "", 0);
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(waitUntil([&] { return connection->hasStepped(); }));
  const std::string status = connection->getStatusText();
  const std::string head = "State:1, IntSt.(+LastAIntSt.):4(0), ConnSt.:";
  const std::string tail = " / ESock.:0";
  // Strictly greater, so at least one character is left for the connection state between head and
  // tail, and the lengths below cannot wrap. That number is not fixed, hence the check for digits
  // alone.
  ASSERT_GT(status.size(), head.size() + tail.size()) << status;
  EXPECT_EQ(status.substr(0, head.size()), head);
  EXPECT_EQ(status.substr(status.size() - tail.size()), tail);
  EXPECT_TRUE(allOf(status.substr(head.size(), status.size() - head.size() - tail.size()), "0123456789"))
      << status;
  net::destroyConnection(connection);
}

}  // namespace
