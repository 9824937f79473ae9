/*
 * Runs the transport under a clock the test steers, and reads back what the transport logged.
 * NetTest installs its clock before startup and takes it away after shutdown. Sleeps and waits
 * through the clock are cut to about a millisecond unless held, while tickCount and seconds both
 * move ahead by one shared offset. The log helpers read logNet.txt in the current directory afresh
 * at each call.
 */
#include "support/net_test_env.h"

#include <ctime>
#include <fstream>
#include <thread>

#include "net/connection_registry.h"

namespace testing_support {

std::uint32_t FakeNetClock::tickCount() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  // The cast keeps the low 32 bits, so the count wraps to 0 after 4294967295, about every 49.7
  // days.
  return static_cast<std::uint32_t>(now + offsetMs_.load());
}

std::int64_t FakeNetClock::seconds() {
  // Whole seconds only: an advance of 1500 ms adds 1 here but 1500 to tickCount.
  return static_cast<std::int64_t>(std::time(nullptr)) + offsetMs_.load() / 1000;
}

void FakeNetClock::sleepMs(std::uint32_t milliseconds) {
  while (held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Held like a sleep; otherwise a wait that a notification ends at once.
void FakeNetClock::waitMs(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                          std::uint32_t milliseconds) {
  if (held_.load()) {
    // The mutex is given up during the hold so that other threads can still take it, and is locked
    // again because wait_for and the caller expect it locked.
    lock.unlock();
    while (held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  if (milliseconds > 0) condition.wait_for(lock, std::chrono::milliseconds(1));
}

std::vector<std::string> netLogLines() {
  std::vector<std::string> lines;
  std::ifstream in("logNet.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> netLogTexts() {
  std::vector<std::string> texts;
  for (const std::string& line : netLogLines()) {
    // The first ") " and the last " (clock:" bound the text. In "(7) sent (clock:12)" open is 2
    // and clock is 8, so 4 characters from position 4 give "sent". Lines without both marks in
    // that order are left out.
    const auto open = line.find(") ");
    const auto clock = line.rfind(" (clock:");
    if (open == std::string::npos || clock == std::string::npos || clock < open + 2) continue;
    texts.push_back(line.substr(open + 2, clock - open - 2));
  }
  return texts;
}

int countNetLog(const std::string& text) {
  int n = 0;
  for (const std::string& t : netLogTexts()) n += t == text ? 1 : 0;
  return n;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The condition is tried before the deadline, so one that already holds succeeds even with a
    // limit of 0.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool finish(net::Transfer& transfer, std::chrono::milliseconds limit) {
  return waitUntil([&] { return transfer.step(); }, limit);
}

void NetTest::SetUp() {
  net::setNetClock(&clock_);
  net::startup();
}

void NetTest::TearDown() {
  // Let go first: a sleeper parked by the test stays in its loop for as long as the hold is on,
  // also during the shutdown below.
  clock_.hold(false);
  net::releaseSharedConnection();
  net::shutdown();
  net::setNetClock(nullptr);
}

void NetServerTest::SetUp() {
  NetTest::SetUp();
  REQUIRE_TEST_SERVERS(found);
  servers_ = found;
}

}  // namespace testing_support
