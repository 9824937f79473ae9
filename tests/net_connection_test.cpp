/*
 * Drives single connections and whole transfers through refused calls, failing hosts, time limits
 * and shutdown, and checks the states, error texts and log lines they leave. Each connection is
 * moved from state to state by its own worker thread, so a test makes a call and then polls with
 * waitUntil until the worker has caught up. Time comes from a replaceable clock: holding it, or
 * parking the worker inside it, freezes the worker at a known point. A clock local to a test is
 * installed before the connection is created and must outlive the worker's use of it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "net/connection_registry.h"
#include "net/transfer.h"
#include "support/net_test_env.h"
#include "updater_settings.h"

namespace {

using testing_support::countNetLog;
using testing_support::netLogTexts;
using testing_support::NetServerTest;
using testing_support::NetTest;
using testing_support::waitUntil;

// Time that moves only when one thread (the owner) sleeps; every other
// thread's sleep stays parked while `parked` is set, as a worker stuck in a
// system call would.
class ParkingClock final : public net::NetClock {
 public:
  std::uint32_t tickCount() override { return elapsedMs.load(); }
  std::int64_t seconds() override { return elapsedMs.load() / 1000; }
  void sleepMs(std::uint32_t milliseconds) override {
    // Sleeping costs the owner no real time: the milliseconds are added and the call returns, so a
    // wait loop of many seconds runs through at once while it still sees the time pass.
    if (std::this_thread::get_id() == owner.load()) {
      elapsedMs += milliseconds;
      return;
    }
    // The count goes up before the loop, so a test that reads 1 knows a worker is inside the
    // clock. The loop polls the flag in real milliseconds and never touches elapsedMs, so a parked
    // thread cannot push the owner's time on.
    if (parked.load()) {
      ++parkedSleepers;
      while (parked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --parkedSleepers;
    }
    // Once parked is cleared, other threads sleep one real millisecond whatever they asked for,
    // and elapsedMs stays as it was.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void waitMs(std::condition_variable&, std::unique_lock<std::mutex>& lock,
              std::uint32_t milliseconds) override {
    // The lock is given up for the whole sleep, as a real condition wait would do; otherwise a
    // parked worker would block every thread that needs the mutex. The condition variable is
    // ignored, so a notify does not end the wait early.
    lock.unlock();
    sleepMs(milliseconds);
    lock.lock();
  }

  // A default id equals that of no running thread, so until a test stores one, every sleeping
  // thread counts as a worker.
  std::atomic<std::thread::id> owner{};
  std::atomic<bool> parked{true};
  std::atomic<std::uint32_t> elapsedMs{0};
  // Threads held in a sleep right now.
  std::atomic<int> parkedSleepers{0};
};

class ConnectionStates : public NetTest {
 protected:
  // A connection the worker has taken to INTERNALSTATE_ONLINE_IDLE.
  net::HTTPConnection* idleConnection(const std::string& host, int port) {
    net::HTTPConnection* c = net::createConnection(host, port, "", 0);
    EXPECT_NE(c, nullptr);
    if (c != nullptr) {
      // EXPECT is used because ASSERT cannot return from a function with a result; callers must
      // check for null themselves.
      EXPECT_TRUE(waitUntil([&] { return c->getState() == net::Connection::STATE_IDLE; }));
    }
    return c;
  }
};

TEST_F(ConnectionStates, CallsOutOfTurnRaiseTheirErrorAndChangeNothing) {
  net::HTTPConnection* c = idleConnection("127.0.0.1", 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getError(), std::nullopt);

  c->disconnect();
  auto error = c->getError();
  ASSERT_TRUE(error.has_value());
  // rfind with position 0 tests only whether the text starts with this prefix, so whatever follows
  // in the message is left open.
  EXPECT_EQ(
      error->rfind(
          "E102: cannot disconnect in this state (function call) (State:1, IntSt.(+LastAIntSt.):4(0)", 0),
      0u)
      << *error;
  EXPECT_EQ(c->getError(), std::nullopt);  // read once

  c->send("x", 1);
  error = c->getError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("E103: cannot send in this state (function call)", 0), 0u);

  std::unique_ptr<char[]> data;
  // Starts at -1 so that the 0 checked below can only have been written by receive().
  int length = -1;
  c->receive(data, length);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
  error = c->getError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("E104: cannot receive in this state (function call)", 0), 0u);
  EXPECT_EQ(c->getState(), net::Connection::STATE_IDLE);
  EXPECT_EQ(c->internalState(), net::HTTPConnection::INTERNALSTATE_ONLINE_IDLE);

  net::destroyConnection(c);
  ASSERT_TRUE(waitUntil([&] { return countNetLog("########## CONNECTION DESTROYED ##########") == 1; }));

  // While the worker is parked, a second connect finds a requested state. A
  // connect wakes a worker that waits for work, so the worker is parked
  // inside the clock, where a wake-up does not reach it.
  ParkingClock parking;
  // Installed before the connection is created, so that its worker sleeps in this clock from the
  // start. No owner is set, so that sleep parks.
  net::setNetClock(&parking);
  net::HTTPConnection* held = net::createConnection("127.0.0.1", 1, "", 0);
  ASSERT_NE(held, nullptr);
  held->connect();
  held->connect();
  error = held->getError();
  // The fixture's clock goes back in before the worker is freed, so that its next sleep uses that
  // one and it does not return to the local clock.
  net::setNetClock(&clock_);
  parking.parked.store(false);
  net::destroyConnection(held);
  // The worker leaves the parking clock before the clock goes.
  ASSERT_TRUE(waitUntil([&] { return countNetLog("########## CONNECTION DESTROYED ##########") == 2; }));
  // Checked only after the clean-up: a failed ASSERT leaves the test at once, which would destroy
  // the clock with the worker still inside it.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind(
                "E101: cannot connect in this state (function call) (State:2, IntSt.(+LastAIntSt.):3(0)", 0),
            0u)
      << *error;
}

TEST_F(ConnectionStates, UnknownHostFailsWithBothStatuses) {
  net::HTTPConnection* c = net::createConnection("no-such-host.invalid", 80, "", 0);
  ASSERT_NE(c, nullptr);
  c->connect();
  // connect() sets STATE_CONNECTING before it returns, so the idle state seen here is the one
  // reached after the failure.
  ASSERT_TRUE(waitUntil([&] { return c->getState() == net::Connection::STATE_IDLE; }));
  const auto error = c->getError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(
      error->rfind(
          "E402: connection failed (socket gethostbyname) (State:2, IntSt.(+LastAIntSt.):5(5), ConnSt.:", 0),
      0u)
      << *error;
  // The text holds the status before and after the failure, joined by an arrow: state 2 falls back
  // to 1, and internal state 5 to 4.
  EXPECT_NE(error->find(") => (State:1, IntSt.(+LastAIntSt.):4(5), ConnSt.:"), std::string::npos) << *error;
  // Neither status may show a socket error of 0, so the system's code has to be captured in both.
  EXPECT_EQ(error->find("ESock.:0)"), std::string::npos) << *error;
  EXPECT_EQ(c->getError(), std::nullopt);
  // The name is looked up before a socket is made, so a failed lookup leaves none to close.
  EXPECT_EQ(countNetLog("::socket"), 0);
  net::destroyConnection(c);
}

TEST_F(ConnectionStates, RefusedPortFailsAndTheNextConnectUsesANewSocket) {
  net::HTTPConnection* c = idleConnection("127.0.0.1", 1);
  ASSERT_NE(c, nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    c->connect();
    ASSERT_TRUE(waitUntil([&] { return c->getState() == net::Connection::STATE_IDLE; }));
    const auto error = c->getError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("E401: connection failed (socket connect) (State:2, IntSt.(+LastAIntSt.):5(5)", 0),
              0u)
        << *error;
    EXPECT_NE(error->find(" => (State:1, IntSt.(+LastAIntSt.):4(5)"), std::string::npos) << *error;
  }
  net::destroyConnection(c);
  // Shutdown waits for the worker, so the calls are counted when it can add no more.
  net::shutdown();
  // Each attempt made its own socket and closed it again.
  EXPECT_EQ(countNetLog("::socket"), 2);
  EXPECT_EQ(countNetLog("::closesocket"), 2);
}

TEST_F(ConnectionStates, TransferToAHostThatFailsFinishesWithTheError) {
  struct Case {
    const char* host;
    int port;
    const char* code;
  };
  // The first case fails at the name lookup, the second at the connect, and each must reach the
  // transfer with its own code.
  for (const Case& c : {Case{"no-such-host.invalid", 80, "E402: "}, Case{"127.0.0.1", 1, "E401: "}}) {
    net::Transfer transfer(c.host, c.port, "/small.txt", "", "", 0);
    ASSERT_TRUE(testing_support::finish(transfer)) << c.host;
    EXPECT_FALSE(transfer.isOffline());
    EXPECT_EQ(transfer.getBody(), nullptr);
    EXPECT_EQ(transfer.getStatusCode(), 0);
    const auto error = transfer.getErrorText();
    ASSERT_TRUE(error.has_value()) << c.host;
    EXPECT_EQ(error->rfind(c.code, 0), 0u) << *error;
  }
}

TEST_F(ConnectionStates, TransferWithoutTransportFinishesAtOnce) {
  // With the network shut down the transfer gets no shared connection, so its first step already
  // ends it, as offline and with the general error text.
  net::shutdown();
  net::Transfer transfer("updates.example", 80, "/small.txt", "", "", 0);
  EXPECT_EQ(net::sharedConnection, nullptr);
  EXPECT_TRUE(transfer.step());
  EXPECT_TRUE(transfer.isOffline());
  EXPECT_EQ(transfer.getBody(), nullptr);
  EXPECT_EQ(transfer.getErrorText(), std::optional<std::string>("an unspecified error occured."));
}

TEST_F(ConnectionStates, TransferGivesUpWithoutAConnectionAfterThirtySeconds) {
  clock_.hold(true);  // the worker never gets as far as connecting
  net::Transfer transfer("127.0.0.1", 1, "/small.txt", "", "", 0);
  // The steps fall at 0, 29000 and 31000 ms: the first two must go on and the third must give up,
  // which brackets the limit without waiting for it.
  EXPECT_FALSE(transfer.step());
  clock_.advanceMs(29000);
  EXPECT_FALSE(transfer.step());
  clock_.advanceMs(2000);
  EXPECT_TRUE(transfer.step());
  EXPECT_GE(transfer.getElapsedMs(), 31000u);
  EXPECT_EQ(transfer.getBody(), nullptr);
  clock_.hold(false);
}

TEST_F(ConnectionStates, ShutdownStopsWaitingForAStuckWorkerWhichEndsLaterOnItsOwn) {
  ParkingClock clock;
  net::setNetClock(&clock);
  net::createConnection("127.0.0.1", 1, "", 0);
  // Only a worker held inside the clock is stuck; one that has not got there
  // yet would see the destroy request and end while the owner's time races on.
  ASSERT_TRUE(waitUntil([&] { return clock.parkedSleepers.load() == 1; }));
  auto shutdown = std::async(std::launch::async, [&] {
    // Set before shutdown() sleeps for the first time; as a stranger to the clock this thread
    // would park itself and the time would never move.
    clock.owner.store(std::this_thread::get_id());
    net::shutdown();
  });
  const bool returned = shutdown.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!returned) clock.parked.store(false);  // so that the test can end
  // The thread uses the local clock by reference, so it has to end before any ASSERT can leave the
  // test.
  shutdown.wait();
  ASSERT_TRUE(returned);
  EXPECT_GE(clock.elapsedMs.load(), settings::shutdownWaitMs);
  EXPECT_LT(clock.elapsedMs.load(), settings::shutdownWaitMs + 1000);
  auto texts = netLogTexts();
  const auto given =
      std::find(texts.begin(), texts.end(), "E913: shutdown did not wait for every connection (1 left)");
  ASSERT_NE(given, texts.end());
  EXPECT_LT(given, std::find(texts.begin(), texts.end(), "::WSACleanup"));
  EXPECT_EQ(countNetLog("########## CONNECTION DESTROYED ##########"), 0);

  // Once free, the worker ends its connection after all, into the next log.
  net::startup();
  clock.parked.store(false);
  EXPECT_TRUE(waitUntil([] { return countNetLog("########## CONNECTION DESTROYED ##########") == 1; }));
  // This thread now calls shutdown() itself, so it becomes the owner and its sleeps move the time
  // again.
  clock.owner.store(std::this_thread::get_id());
  net::shutdown();
  EXPECT_EQ(countNetLog("E913: shutdown did not wait for every connection (1 left)"), 0);
  net::startup();
  // The local clock is about to go out of scope, so the fixture's clock takes its place first.
  net::setNetClock(&clock_);
}

class ConnectionWithServers : public NetServerTest {};

TEST_F(ConnectionWithServers, ConnectBeforeTheFirstStepWaitsOneStep) {
  // Held before the connection exists, so the worker cannot take its first step before connect()
  // is called.
  clock_.hold(true);
  net::HTTPConnection* c = net::createConnection("127.0.0.1", servers_.httpPort, "", 0);
  ASSERT_NE(c, nullptr);
  c->connect();
  EXPECT_EQ(c->getState(), net::Connection::STATE_CONNECTING);
  EXPECT_EQ(c->internalState(), net::HTTPConnection::INTERNALSTATE_OFFLINE_TOCONNECT);
  clock_.hold(false);
  ASSERT_TRUE(waitUntil([&] { return c->getState() == net::Connection::STATE_CONNECTED; }));
  EXPECT_EQ(c->getError(), std::nullopt);
  const auto texts = netLogTexts();
  const auto first = std::find(texts.begin(), texts.end(), "+++++ INTERNALSTATE_OFFLINE_TOCONNECT +++++");
  const auto second = std::find(texts.begin(), texts.end(), "+++++ INTERNALSTATE_ONLINE_TOCONNECT +++++");
  // This also fails when the first text is missing: its iterator is then end(), which is not less
  // than any other.
  EXPECT_LT(first, second);
  EXPECT_NE(second, texts.end());

  c->disconnect();
  ASSERT_TRUE(waitUntil([&] { return c->getState() == net::Connection::STATE_IDLE; }));
  EXPECT_EQ(c->getError(), std::nullopt);
  net::destroyConnection(c);
}

TEST_F(ConnectionWithServers, ShutdownWaitsForEveryWorkerAndClosesOpenSockets) {
  // One connection waiting for an answer that never comes, one connected and
  // never used, one idle.
  net::Transfer waiting("127.0.0.1", servers_.fixturePort, "/silent", "", "", 0);
  // The transfer moves only when stepped, so the condition itself steps it until the request is
  // out and the connection waits for its answer.
  ASSERT_TRUE(waitUntil([&] {
    waiting.step();
    return net::sharedConnection->getState() == net::Connection::STATE_RECEIVING;
  }));
  net::HTTPConnection* connected = net::createConnection("127.0.0.1", servers_.httpPort, "", 0);
  connected->connect();
  ASSERT_TRUE(waitUntil([&] { return connected->getState() == net::Connection::STATE_CONNECTED; }));
  net::createConnection("127.0.0.1", servers_.httpPort, "", 0);

  net::shutdown();
  net::sharedConnection = nullptr;  // deleted by its worker

  const auto texts = netLogTexts();
  EXPECT_EQ(countNetLog("########## CONNECTION CREATED ##########"), 3);
  EXPECT_EQ(countNetLog("########## CONNECTION DESTROYED ##########"), 3);
  // Both open sockets closed on the way out.
  EXPECT_EQ(countNetLog("::closesocket"), 2);
  // Searched from the back, so that the clean-up is compared with the last of the three destroyed
  // connections and not the first.
  const auto lastDestroyed =
      std::find(texts.rbegin(), texts.rend(), "########## CONNECTION DESTROYED ##########");
  const auto cleanup = std::find(texts.rbegin(), texts.rend(), "::WSACleanup");
  EXPECT_LT(cleanup, lastDestroyed);  // reversed: the clean-up comes after
  EXPECT_EQ(texts.back(), "============================== LOGFILE CLOSED ==============================");
}

}  // namespace
