// Start-up and shut-down, the list of live connections, and each worker's run.
#include "net/connection_registry.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/status.h"
#include "net/clock.h"
#include "net/http_worker.h"
#include "net/net_log.h"
#include "updater_settings.h"

namespace net {
namespace {

using app::Status;

// Version 1.0 of the socket library is all the transport needs.
constexpr std::uint16_t kSocketVersion = 1;

std::atomic<bool> started{false};
// Never destroyed: a worker that shutdown stopped waiting for may still lock
// and unlist itself while the process exits.
std::mutex& listLock = *new std::mutex;
std::list<HTTPConnection*>& connections = *new std::list<HTTPConnection*>;
// Notified under the list lock whenever a worker unlists its connection.
std::condition_variable& connectionGone = *new std::condition_variable;
// Held around every socket call of every connection, never across a wait.
// Never destroyed, for workers that outlive shutdown.
std::mutex& socketLock = *new std::mutex;

// The worker thread: runs the connection until its destruction is requested,
// then deletes it while it is listed, so that shutdown returns only after
// every connection is gone.
void runWorker(HTTPConnection* connection) {
  ConnectionWorker(*connection).run();
  std::lock_guard<std::mutex> hold(listLock);
  connections.remove(connection);
  delete connection;
  connectionGone.notify_all();
}

}  // namespace

void startup() {
  openNetLog();
  logNet(0, ">HTTPConnection::startup");
  if (started.load()) {
    logNet(0, app::statusText(Status::kNetAlreadyStarted));
    return;
  }
  // Named after the Winsock call on every system: logNet.txt is one format.
  logNet(0, "::WSAStartup");
  const int cause = platform::startupSockets(kSocketVersion);
  if (cause != 0) {
    logNet(0, app::statusText(Status::kNetStartupFailed, {std::to_string(cause)}));
    return;
  }
  started.store(true);
}

bool isStartedUp() {
  logNet(0, ">HTTPConnection::isStartedUp");
  const bool result = started.load();
  logNet(0, result ? "started up" : "not started up");
  return result;
}

void shutdown() {
  logNet(0, ">HTTPConnection::shutdown");
  if (!started.load()) {
    logNet(0, app::statusText(Status::kNetNotStarted));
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
        logNet(0, app::statusText(Status::kNetShutdownLeftConnections, {std::to_string(connections.size())}));
        break;
      }
      const std::uint32_t left = settings::shutdownWaitMs - waited;
      netClock().waitMs(connectionGone, hold, std::min<std::uint32_t>(kWorkerCadenceMs, left));
    }
    hold.unlock();
    // Named after the Winsock call on every system: logNet.txt is one format.
    logNet(0, "::WSACleanup");
    const int cause = platform::cleanupSockets();
    if (cause != 0) logNet(0, app::statusText(Status::kNetCleanupFailed, {std::to_string(cause)}));
    started.store(false);
  }
  closeNetLog();
}

HTTPConnection* createConnection(const std::string& targetHost, int targetPort, const std::string& viaHost,
                                 int viaPort, std::function<void()> stateListener) {
  logNet(0, ">#HTTPConnection::createConnection");
  if (!started.load()) {
    logNet(0, app::statusText(Status::kNetNotStarted));
    return nullptr;
  }
  // The listener is set before the worker exists, so that its first step is heard too.
  auto* connection =
      new HTTPConnection(targetHost, targetPort, viaHost, viaPort, socketLock, std::move(stateListener));
  // Fixed log texts; "CreateThread" is written on every system.
  connection->log("connection newed");
  connection->log("CreateThread");
  try {
    // The worker deletes its connection itself; nobody joins it.
    std::thread(runWorker, connection).detach();
  } catch (const std::system_error& e) {
    connection->log(app::statusText(Status::kNetThreadFailed, {std::to_string(e.code().value())}));
    delete connection;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(listLock);
    connections.push_back(connection);
  }
  connection->start();
  return connection;
}

void destroyConnection(HTTPConnection* connection) {
  if (connection == nullptr) {
    logNet(0, ">#HTTPConnection::destroyConnection");
    return;
  }
  connection->requestDestroy();
}

}  // namespace net
