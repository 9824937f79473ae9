// The proxy server text from the user's settings and the URLs the engine
// splits into host, port and path (update server, packet and updater URLs
// come from the version file). The first line is the proxy text, the rest is
// the URL. Checks: a split URL reassembles to the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/proxy.h"

using namespace engine;

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string server = input.substr(0, newline);
  const std::string url = newline == std::string::npos ? std::string() : input.substr(newline + 1);

  ProxySettings proxy;
  proxy.enabled = true;
  parseProxyServer(server, proxy);
  check(proxy.enabled);
  check(proxy.host.size() <= server.size());
  check(proxy.port >= 0);

  UrlParts parts;
  if (splitUrl(url, parts)) {
    check(!parts.path.empty() && parts.path[0] == '/');
    check(parts.port >= 0);
    check(url.size() >= parts.host.size() + parts.path.size());
    check(url.compare(0, parts.host.size(), parts.host) == 0);
    check(url.compare(url.size() - parts.path.size(), parts.path.size(), parts.path) == 0);
  } else {
    check(url.find('/') == std::string::npos);
  }
  return 0;
}
