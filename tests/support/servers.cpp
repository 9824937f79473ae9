/*
 * Reads the places of the test servers from environment variables. It is all or nothing: one
 * missing or malformed value gives no servers, so a caller never sees a half-filled set.
 */
#include "support/servers.h"

#include <cstdlib>

namespace testing_support {

namespace {

// Windows programs run under wine on the same machine; the Unix file system
// appears there as drive Z:.
#ifdef _WIN32
constexpr const char* kHostPathPrefix = "Z:";
#else
constexpr const char* kHostPathPrefix = "";
#endif

std::optional<int> portFrom(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == 0) return std::nullopt;
  char* end = nullptr;
  const long port = std::strtol(value, &end, 10);
  // The whole value must be a number, so "80x" is refused. Values too big for long come back from
  // strtol as its limits, which the range check also refuses.
  if (*end != 0 || port <= 0 || port > 65535) return std::nullopt;
  return static_cast<int>(port);
}

}  // namespace

const char* const kServersMissingMessage =
    "test servers not running: run this program under scripts/test-servers.py "
    "(UPDATER_TEST_HTTP_PORT, UPDATER_TEST_PROXY_PORT, UPDATER_TEST_FIXTURE_PORT, UPDATER_TEST_WWW)";

std::optional<TestServers> findTestServers() {
  const auto http = portFrom("UPDATER_TEST_HTTP_PORT");
  const auto proxy = portFrom("UPDATER_TEST_PROXY_PORT");
  const auto fixture = portFrom("UPDATER_TEST_FIXTURE_PORT");
  const char* www = std::getenv("UPDATER_TEST_WWW");
  if (!http || !proxy || !fixture || www == nullptr || *www == 0) return std::nullopt;
  TestServers servers;
  servers.httpPort = *http;
  servers.proxyPort = *proxy;
  servers.fixturePort = *fixture;
  servers.www = std::string(kHostPathPrefix) + www;
  return servers;
}

bool serversRequired() {
  const char* value = std::getenv("UPDATER_REQUIRE_SERVERS");
  // Exactly "1" counts; "true" or "01" leave missing servers a reason to skip.
  return value != nullptr && std::string(value) == "1";
}

}  // namespace testing_support
