// The transport's life and its list of live connections: start-up and
// shut-down of the socket library, the making of a connection with a worker
// thread of its own, requests to destroy one, and each worker's run from its
// start to the deletion of its connection. It owns the socket lock that every
// connection holds around its socket calls.
#pragma once
#include <functional>
#include <string>

#include "net/http_connection.h"

namespace net {

// Opens the network log and starts the socket library. REQUIRES: caller's thread.
void startup();
// REQUIRES: any thread.
bool isStartedUp();
// Asks every live connection to end and waits until all have deleted
// themselves, but no longer than settings::shutdownWaitMs of the net clock;
// then ends the socket library and closes the network log. A worker still
// running after that (stuck in a blocking system call) ends later by itself:
// the locks and the list it uses live until the process ends, and it finds
// its connection destroyed.
// REQUIRES: caller's thread, with no other caller-side call running.
void shutdown();
// An empty connect-via host means a direct connection to the target. The
// listener is the connection's from before its worker starts (see
// HTTPConnection::setStateListener). None when the transport is not started
// or no thread could be made. REQUIRES: caller's thread.
HTTPConnection* createConnection(const std::string& targetHost, int targetPort, const std::string& viaHost,
                                 int viaPort, std::function<void()> stateListener = {});
// The connection deletes itself on its worker soon after; do not use it
// again. None is logged and nothing else. REQUIRES: any thread, while the
// connection is alive.
void destroyConnection(HTTPConnection* connection);

}  // namespace net
