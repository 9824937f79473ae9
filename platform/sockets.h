// TCP sockets (IPv4), the readability check and the machine's connection state.
// Every call reports failure by its result; the reason is lastSocketError().
#pragma once
#include <cstdint>

namespace platform {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle invalidSocket = ~static_cast<SocketHandle>(0);

// Starts and ends the socket library for the process (version word as the
// system defines it). Result 0 on success, else the error code.
int startupSockets(std::uint16_t version);
int cleanupSockets();

int lastSocketError();
void setLastSocketError(int code);
// True when the code says a non-blocking call found nothing to do.
bool isWouldBlock(int code);

// Looks up an IPv4 address for a host name or dotted address. The address is
// in network byte order.
bool lookupHostIpv4(const char* host, std::uint32_t* address);

SocketHandle openStreamSocket();
// Blocking connect; true on success.
bool connectIpv4(SocketHandle socket, std::uint32_t address, int port);
bool setNonBlocking(SocketHandle socket);
// Bytes sent, or -1.
int sendSocket(SocketHandle socket, const char* data, int length);
// Bytes read, 0 when the peer closed, or -1.
int receiveSocket(SocketHandle socket, char* data, int length);
// Readability with zero time-out: 1 if readable, 0 if not, -1 on error.
int pollReadable(SocketHandle socket);
// Waits until the socket is readable (or closed by the peer), at most the
// given time: 1 if readable, 0 if the time ran out, -1 on error.
int waitReadable(SocketHandle socket, std::uint32_t timeoutMs);
void closeSocket(SocketHandle socket);

// The machine's connection state: flags as the system reports them and
// whether it reports a connection at all.
struct ConnectedState {
  bool connected = false;
  std::uint32_t flags = 0;
};
ConnectedState queryConnectedState();

}  // namespace platform
