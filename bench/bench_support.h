// Helpers shared by the benchmarks: wall-clock seconds, and the loopback
// servers that scripts/test-servers.py starts around a run.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}
inline double secondsSince(Clock::time_point start) { return secondsBetween(start, Clock::now()); }

struct LoopbackServers {
  int httpPort = 0;  // nginx on 127.0.0.1
  std::string www;   // its document root
};

// The servers from the environment; none, with a word on standard error,
// when the benchmark runs without them.
inline std::optional<LoopbackServers> loopbackServers() {
  const char* port = std::getenv("UPDATER_TEST_HTTP_PORT");
  const char* www = std::getenv("UPDATER_TEST_WWW");
  if (port == nullptr || www == nullptr) {
    std::fprintf(stderr, "run under scripts/test-servers.py (UPDATER_TEST_HTTP_PORT, UPDATER_TEST_WWW)\n");
    return std::nullopt;
  }
  return LoopbackServers{std::atoi(port), www};
}

}  // namespace bench
