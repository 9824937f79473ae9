// Common ground of the transport tests: a clock the test moves forward, the
// transport started in a fresh working directory, and the network log.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/clock.h"
#include "net/transfer.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace testing_support {

// Real time plus an offset the test adds to. Sleeps are cut to a millisecond,
// so the worker's cadences pass quickly; hold() parks every sleeper.
class FakeNetClock final : public net::NetClock {
 public:
  std::uint32_t tickCount() override;
  std::int64_t seconds() override;
  void sleepMs(std::uint32_t milliseconds) override;
  void waitMs(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              std::uint32_t milliseconds) override;

  void advanceMs(std::int64_t milliseconds) { offsetMs_ += milliseconds; }
  void hold(bool on) { held_ = on; }

 private:
  std::atomic<std::int64_t> offsetMs_{0};
  std::atomic<bool> held_{false};
};

// Lines of logNet.txt without their identity and clock parts.
std::vector<std::string> netLogTexts();
// The whole lines of logNet.txt.
std::vector<std::string> netLogLines();
int countNetLog(const std::string& text);

// Waits (in real time, up to the limit) until the condition holds.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
// Steps the transfer until it reports finished; false if it did not finish in time.
bool finish(net::Transfer& transfer, std::chrono::milliseconds limit = std::chrono::seconds(60));

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ScopedTempCwd cwd_;
  FakeNetClock clock_;
};

// For tests against the loopback servers.
class NetServerTest : public NetTest {
 protected:
  void SetUp() override;
  TestServers servers_;
};

}  // namespace testing_support
