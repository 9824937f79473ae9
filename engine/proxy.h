// Where the engine's requests go: the user's proxy and the parts of a URL.
#pragma once
#include <string>

namespace engine {

struct ProxySettings {
  bool enabled = false;
  std::string host;
  int port = 0;
};

// Reads the user's proxy settings once (see platform/proxy_settings.h). An
// enabled proxy whose server text gives no http host stays enabled with an
// empty host and port 0.
ProxySettings readProxySettings();

// Applies a "ProxyServer" text: a per-protocol list ("ftp=a:21;http=b:80")
// is reduced to its http field; then "host" gives port 8080 and "host:port"
// the leading digits of port.
void parseProxyServer(const std::string& server, ProxySettings& proxy);

// A URL as the engine writes it: host, optionally ":" and a port, then the path
// from the first "/". False when there is no "/".
struct UrlParts {
  std::string host;
  int port = 80;
  std::string path;
};
bool splitUrl(const std::string& url, UrlParts& parts);

}  // namespace engine
