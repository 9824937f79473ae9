// The user's proxy settings as the system keeps them.
#pragma once
#include <string>

namespace platform {

struct SystemProxy {
  bool enabled = false;  // "ProxyEnable" set
  std::string server;    // "ProxyServer" text; empty when absent
};

// Windows: HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet
// Settings, values "ProxyEnable" (first byte not 0) and "ProxyServer", the
// latter read only when enabled.
// POSIX: the http_proxy (else HTTP_PROXY) environment value stands in; it is
// enabled when present and not empty, and its scheme ("http://"), any
// credentials ("user:password@", never passed on) and trailing path are removed,
// leaving "host[:port]".
SystemProxy readSystemProxy();

}  // namespace platform
