/*
 * Maps the socket calls onto Winsock, which keeps its errors in WSAGetLastError and not in errno,
 * and asks WinINet for the connection state. startupSockets has to succeed before the other socket
 * calls work, and each success is to be matched by one cleanupSockets.
 */
#include <windows.h>
#include <wininet.h>
#include <winsock2.h>

#include <cstring>

#include "platform/sockets.h"

namespace platform {

namespace {
SOCKET toSocket(SocketHandle socket) { return static_cast<SOCKET>(socket); }
}  // namespace

int startupSockets(std::uint16_t version) {
  WSADATA data;
  const int rc = WSAStartup(version, &data);
  // A failure never gives 0: when no last error is set, WSAStartup's own result is returned.
  return rc == 0 ? 0 : WSAGetLastError() != 0 ? WSAGetLastError() : rc;
}

int cleanupSockets() { return WSACleanup() == 0 ? 0 : WSAGetLastError(); }

int lastSocketError() { return WSAGetLastError(); }
void setLastSocketError(int code) { WSASetLastError(code); }
bool isWouldBlock(int code) { return code == WSAEWOULDBLOCK; }

bool lookupHostIpv4(const char* host, std::uint32_t* address) {
  const hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    // Callers read the reason from the last error, so a failed lookup must not leave it at 0.
    if (WSAGetLastError() == 0) WSASetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  // The entry belongs to Winsock and is reused by the thread's next lookup, so the address is
  // copied out and nothing is freed.
  std::memcpy(address, entry->h_addr_list[0], sizeof *address);
  return true;
}

SocketHandle openStreamSocket() {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  return s == INVALID_SOCKET ? invalidSocket : static_cast<SocketHandle>(s);
}

bool connectIpv4(SocketHandle socket, std::uint32_t address, int port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  // Only the port needs swapping; the address is already in network byte order.
  in.sin_port = htons(static_cast<u_short>(port));
  in.sin_addr.s_addr = address;
  return ::connect(toSocket(socket), reinterpret_cast<const sockaddr*>(&in), sizeof in) != SOCKET_ERROR;
}

bool setNonBlocking(SocketHandle socket) {
  u_long on = 1;
  return ioctlsocket(toSocket(socket), FIONBIO, &on) != SOCKET_ERROR;
}

int sendSocket(SocketHandle socket, const char* data, int length) {
  const int n = ::send(toSocket(socket), data, length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int receiveSocket(SocketHandle socket, char* data, int length) {
  const int n = ::recv(toSocket(socket), data, length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int pollReadable(SocketHandle socket) { return waitReadable(socket, 0); }

int waitReadable(SocketHandle socket, std::uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(toSocket(socket), &readable);
  timeval limit{};
  // The time is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
  limit.tv_sec = static_cast<long>(timeoutMs / 1000);
  limit.tv_usec = static_cast<long>(timeoutMs % 1000) * 1000;
  // Winsock ignores the first argument. With a single socket in the set the result can only be 1,
  // 0 or SOCKET_ERROR.
  const int n = select(0, &readable, nullptr, nullptr, &limit);
  return n == SOCKET_ERROR ? -1 : n;
}

void closeSocket(SocketHandle socket) { closesocket(toSocket(socket)); }

ConnectedState queryConnectedState() {
  ConnectedState state;
  DWORD flags = 0;
  state.connected = InternetGetConnectedState(&flags, 0) != FALSE;
  // The flags are passed on even when no connection is reported.
  state.flags = flags;
  return state;
}

}  // namespace platform
