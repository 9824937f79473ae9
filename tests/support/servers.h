// The loopback servers that scripts/test-servers.py starts around a test run:
// nginx, tinyproxy and the misbehaving fixture server. A test that needs them
// skips when they are absent, or fails when UPDATER_REQUIRE_SERVERS=1.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace testing_support {

struct TestServers {
  int httpPort = 0;     // nginx
  int proxyPort = 0;    // tinyproxy
  int fixturePort = 0;  // misbehaving fixture server
  // nginx's document root as this program opens it (on Windows "Z:" and the
  // Unix path); tests may add files there.
  std::string www;
};

// The servers from the environment, or none when a variable is missing.
std::optional<TestServers> findTestServers();
// True when UPDATER_REQUIRE_SERVERS=1: missing servers are a failure.
bool serversRequired();
extern const char* const kServersMissingMessage;

}  // namespace testing_support

// Declares `const TestServers& name` in a test body or SetUp; skips (or fails)
// the test when the servers are absent.
#define REQUIRE_TEST_SERVERS(name)                               \
  const auto name##Found = ::testing_support::findTestServers(); \
  if (!name##Found) {                                            \
    if (::testing_support::serversRequired()) {                  \
      FAIL() << ::testing_support::kServersMissingMessage;       \
    } else {                                                     \
      GTEST_SKIP() << ::testing_support::kServersMissingMessage; \
    }                                                            \
  }                                                              \
  const ::testing_support::TestServers& name = *name##Found
