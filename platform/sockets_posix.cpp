/*
 * Maps the socket calls onto POSIX descriptors, with errno as the store behind lastSocketError. A
 * handle is a descriptor widened to SocketHandle and narrowed again for each system call. Callers
 * have to read the error before another call changes errno.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/sockets.h"

namespace platform {

namespace {
// invalidSocket narrows to -1, which calls such as send and recv refuse with EBADF.
int toFd(SocketHandle socket) { return static_cast<int>(socket); }

// Flag values of the Windows connection-state query that the stand-in uses.
constexpr std::uint32_t kConnectionLan = 0x02;
}  // namespace

int startupSockets(std::uint16_t) { return 0; }
int cleanupSockets() { return 0; }

int lastSocketError() { return errno; }
void setLastSocketError(int code) { errno = code; }
bool isWouldBlock(int code) { return code == EWOULDBLOCK || code == EAGAIN; }

bool lookupHostIpv4(const char* host, std::uint32_t* address) {
  struct addrinfo hints {};
  // Restricting the lookup to IPv4 is what makes the copy into a sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  const int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    // Keep a non-zero error for the caller even when the resolver gives none.
    if (rc != EAI_SYSTEM || errno == 0) errno = EHOSTUNREACH;
    return false;
  }
  struct sockaddr_in in {};
  std::memcpy(&in, found->ai_addr, sizeof in);
  *address = in.sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

SocketHandle openStreamSocket() {
  // SOCK_CLOEXEC keeps the descriptor from passing to a program started with exec.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? invalidSocket : static_cast<SocketHandle>(fd);
}

bool connectIpv4(SocketHandle socket, std::uint32_t address, int port) {
  struct sockaddr_in in {};
  in.sin_family = AF_INET;
  // The port comes in host byte order and is swapped; the address is already in network order and
  // must not be.
  in.sin_port = htons(static_cast<std::uint16_t>(port));
  in.sin_addr.s_addr = address;
  return ::connect(toFd(socket), reinterpret_cast<const struct sockaddr*>(&in), sizeof in) == 0;
}

bool setNonBlocking(SocketHandle socket) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  const int flags = fcntl(toFd(socket), F_GETFL, 0);
  return flags >= 0 && fcntl(toFd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

int sendSocket(SocketHandle socket, const char* data, int length) {
  // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE, which
  // ends the process by default. The count returned may be less than length.
  const ssize_t n = ::send(toFd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<int>(n);
}

int receiveSocket(SocketHandle socket, char* data, int length) {
  const ssize_t n = ::recv(toFd(socket), data, static_cast<size_t>(length), 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

int pollReadable(SocketHandle socket) { return waitReadable(socket, 0); }

int waitReadable(SocketHandle socket, std::uint32_t timeoutMs) {
  struct pollfd p {};
  p.fd = toFd(socket);
  p.events = POLLIN;
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(timeoutMs));
  } while (n < 0 && errno == EINTR && timeoutMs > 0);
  if (n < 0) return -1;
  // poll reports a descriptor that is not open as an event, not as a failure, so it is turned into
  // an error here. A hang-up or socket error still counts as readable, and the next receive then
  // tells which it was.
  if (n > 0 && (p.revents & POLLNVAL) != 0) {
    errno = EBADF;
    return -1;
  }
  return n;
}

void closeSocket(SocketHandle socket) { ::close(toFd(socket)); }

// There is no system-wide connection state here; a running interface other
// than loopback stands for a LAN connection.
ConnectedState queryConnectedState() {
  ConnectedState state;
  struct ifaddrs* list = nullptr;
  // If the interfaces cannot be listed, the answer is the default: not connected, no flags.
  if (getifaddrs(&list) != 0) return state;
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    const unsigned flags = i->ifa_flags;
    if ((flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0) {
      state.connected = true;
      state.flags = kConnectionLan;
      // One match is enough; leaving by break still reaches freeifaddrs.
      break;
    }
  }
  freeifaddrs(list);
  return state;
}

}  // namespace platform
