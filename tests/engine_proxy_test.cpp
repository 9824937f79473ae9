/*
 * Checks how proxy text, the user's proxy settings and URLs are turned into the host, port and
 * path fields the engine works with.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/proxy.h"
#include "support/system_proxy.h"

using namespace engine;

using testing_support::setSystemProxy;

// A bare host gets port 8080, while a list without an http entry yields no proxy. In "h:8a0:9" the
// host ends at the first colon and the port's digits stop at the letter, giving 8.
TEST(EngineProxy, ParsesTheServerText) {
  struct Case {
    const char* server;
    const char* host;
    int port;
  } cases[] = {
      {"proxy.example:3128", "proxy.example", 3128},
      {"proxy.example", "proxy.example", 8080},
      {"ftp=a:21;http=b:80", "b", 80},
      {"HTTP=b:81;ftp=a:21", "b", 81},
      {"ftp=a:21;https=c:443", "", 0},
      {"ftp=a:21;;http=b:80", "", 0},  // the walk stops at the first empty field
      {"h:8a0:9", "h", 8},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so values from an earlier row cannot satisfy a later one.
    ProxySettings p;
    p.enabled = true;
    parseProxyServer(c.server, p);
    EXPECT_EQ(p.host, c.host) << c.server;
    EXPECT_EQ(p.port, c.port) << c.server;
  }
}

TEST(EngineProxy, ReadsTheUsersSettings) {
  setSystemProxy("1", "127.0.0.1:3128");
  ProxySettings p = readProxySettings();
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.host, "127.0.0.1");
  EXPECT_EQ(p.port, 3128);

  // The server text stays set, so the empty host shows that it is ignored while the proxy is off.
  setSystemProxy("0", "127.0.0.1:3128");
  p = readProxySettings();
  EXPECT_FALSE(p.enabled);
  EXPECT_EQ(p.host, "");

  setSystemProxy(nullptr, nullptr);
  EXPECT_FALSE(readProxySettings().enabled);
}

// A colon counts as the port separator only before the first slash: "updates.example/a:b/c" keeps
// port 80 and path "/a:b/c".
TEST(EngineUrl, SplitsHostPortAndPath) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"updates.example:8080/qm24/v.bin?123", true, "updates.example", 8080, "/qm24/v.bin?123"},
      {"updates.example/a:b/c", true, "updates.example", 80, "/a:b/c"},
      {"127.0.0.1:80/x", true, "127.0.0.1", 80, "/x"},
      {"/only/path", true, "", 80, "/only/path"},
      {"no-slash", false, "", 80, ""},
  };
  for (const Case& c : cases) {
    UrlParts parts;
    EXPECT_EQ(splitUrl(c.url, parts), c.ok) << c.url;
    // After a failed split only the return value is checked.
    if (c.ok) {
      EXPECT_EQ(parts.host, c.host) << c.url;
      EXPECT_EQ(parts.port, c.port) << c.url;
      EXPECT_EQ(parts.path, c.path) << c.url;
    }
  }
}
