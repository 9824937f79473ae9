// The transport's life and its list of live connections: start-up and
// shut-down of the socket library, creation and destruction requests, and the
// run of each worker from its start to the deletion of its connection.
#include "net/http_connection.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <system_error>
#include <thread>

#include "net/clock.h"
#include "net/http_connection_internal.h"
#include "net/net_log.h"
#include "updater_settings.h"

namespace {

// Version 1.0 of the socket library is all the transport needs.
constexpr std::uint16_t kSocketVersion = 1;

std::atomic<bool> started{false};
// Never destroyed: a worker that shutdown stopped waiting for may still lock
// and unlist itself while the process exits.
std::mutex& listLock = *new std::mutex;
std::list<HTTPConnection*>& connections = *new std::list<HTTPConnection*>;
// Notified under the list lock whenever a worker unlists its connection.
std::condition_variable& connectionGone = *new std::condition_variable;

using net_internal::withNumber;

}  // namespace

std::mutex& net_internal::socketLock = *new std::mutex;

void HTTPConnection::startup() {
  openNetLog();
  logNet(0, ">HTTPConnection::startup");
  if (started.load()) {
    logNet(0, "E901: already started up");
    return;
  }
  // Named after the Winsock call on every system: logNet.txt is one format.
  logNet(0, "::WSAStartup");
  const int cause = platform::startupSockets(kSocketVersion);
  if (cause != 0) {
    logNet(0, "E911: startup failed (socket startup) (cause: " + std::to_string(cause) + ")");
    return;
  }
  started.store(true);
}

bool HTTPConnection::isStartedUp() {
  logNet(0, ">HTTPConnection::isStartedUp");
  const bool result = started.load();
  logNet(0, result ? "started up" : "not started up");
  return result;
}

void HTTPConnection::shutdown() {
  logNet(0, ">HTTPConnection::shutdown");
  if (!started.load()) {
    logNet(0, "E902: not started up");
  } else {
    {
      std::lock_guard<std::mutex> hold(listLock);
      for (HTTPConnection* connection : connections) destroyConnection(connection);
    }
    // A worker stuck in a blocking system call must not keep the game from
    // starting: the wait is bounded. Such a worker finds its connection
    // destroyed once the call returns, and deletes it. Each worker that
    // unlists its connection ends the wait at once.
    const std::uint32_t startTick = netClock().tickCount();
    std::unique_lock<std::mutex> hold(listLock);
    while (!connections.empty()) {
      const std::uint32_t waited = netClock().tickCount() - startTick;
      if (waited >= settings::shutdownWaitMs) {
        logNet(0, "E913: shutdown did not wait for every connection (" + std::to_string(connections.size()) +
                      " left)");
        break;
      }
      const std::uint32_t left = settings::shutdownWaitMs - waited;
      netClock().waitMs(connectionGone, hold, std::min<std::uint32_t>(kWorkerCadenceMs, left));
    }
    hold.unlock();
    // Named after the Winsock call on every system: logNet.txt is one format.
    logNet(0, "::WSACleanup");
    const int cause = platform::cleanupSockets();
    if (cause != 0)
      logNet(0, "E912: error during shutdown (socket cleanup) (cause: " + std::to_string(cause) + ")");
    started.store(false);
  }
  closeNetLog();
}

HTTPConnection* HTTPConnection::createConnection(const std::string& targetHost, int targetPort,
                                                 const std::string& viaHost, int viaPort,
                                                 std::function<void()> stateListener) {
  logNet(0, ">#HTTPConnection::createConnection");
  if (!started.load()) {
    logNet(0, "E902: not started up");
    return nullptr;
  }
  auto* connection = new HTTPConnection(targetHost, targetPort, viaHost, viaPort);
  // Set before the worker exists, so that its first step is heard too.
  connection->stateListener_ = std::move(stateListener);
  // Fixed log texts; "CreateThread" is written on every system.
  connection->log("connection newed");
  connection->log("CreateThread");
  try {
    // The worker deletes its connection itself; nobody joins it.
    std::thread(runWorker, connection).detach();
  } catch (const std::system_error& e) {
    connection->log(withNumber("E001: failed to create thread (cause ", e.code().value()) + ")");
    delete connection;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(listLock);
    connections.push_back(connection);
  }
  connection->run_.store(true);
  connection->wakeWorker();
  return connection;
}

void HTTPConnection::destroyConnection(HTTPConnection* connection) {
  logNet(connection != nullptr ? connection->identity() : 0, ">#HTTPConnection::destroyConnection");
  if (connection == nullptr) return;
  connection->stepped_.store(false);
  // Set under the wake lock: the worker takes that lock before it deletes the
  // connection, so the notification below never reaches a deleted one.
  std::lock_guard<std::mutex> hold(connection->wakeLock_);
  connection->destroyRequested_.store(true);
  connection->wakePending_ = true;
  connection->wake_.notify_all();
}

void HTTPConnection::runWorker(HTTPConnection* connection) {
  bool running = false;
  while (!connection->destroyRequested_.load()) {
    if (connection->run_.load()) {
      running = true;
      break;
    }
    connection->waitForWork();
  }
  if (running) {
    // A step that leaves work for the next runs it at once; waiting for a
    // response waits on the socket; anything else waits to be woken.
    while (!connection->destroyRequested_.load()) {
      connection->step();
      if (connection->hasWorkNow()) continue;
      if (connection->internalState_.load() == INTERNALSTATE_ONLINE_TORECEIVE)
        connection->waitForData();
      else
        connection->waitForWork();
    }
  }
  // The destroy request is complete once its wake lock is free again.
  { std::lock_guard<std::mutex> hold(connection->wakeLock_); }
  // Deleted while listed, so that shutdown returns only after every
  // connection is gone.
  std::lock_guard<std::mutex> hold(listLock);
  connections.remove(connection);
  delete connection;
  connectionGone.notify_all();
}
