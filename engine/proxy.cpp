/*
 * Cuts proxy text and URLs into host and port by searching for separators. readProxySettings
 * passes the system's server text to parseProxyServer only when the proxy is enabled, and that
 * function fills the caller's struct in place. Both parsers read ports through leadingNumber, so a
 * port without leading digits becomes 0 rather than an error. No state is kept between calls.
 */
#include "engine/proxy.h"

#include <cctype>

#include "platform/proxy_settings.h"

namespace engine {

namespace {
// Value of the leading decimal digits (0 when there are none).
int leadingNumber(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Checked per digit, so value cannot overflow before the cast; a number beyond int yields 0.
    if (value > 0x7FFFFFFF) return 0;
  }
  return static_cast<int>(value);
}

// The n-th field of text split at separator; a field past the last one is empty.
std::string field(const std::string& text, char separator, int n) {
  std::string::size_type start = 0;
  for (int i = 0; i < n; ++i) {
    start = text.find(separator, start);
    if (start == std::string::npos) return std::string();
    ++start;
  }
  std::string::size_type end = text.find(separator, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
}  // namespace

void parseProxyServer(const std::string& server, ProxySettings& proxy) {
  std::string s = server;
  if (s.find('=') != std::string::npos) {
    std::string http;
    for (int i = 0;; ++i) {
      std::string f = field(s, ';', i);
      // field returns empty past the last entry, which ends this otherwise unbounded loop.
      if (f.empty()) break;
      std::string name = f.substr(0, f.find('='));
      if (name.size() > 255) name.resize(255);
      // tolower is undefined for negative values, hence the unsigned cast.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "http") {
        std::string::size_type eq = f.find('=');
        http = eq == std::string::npos ? std::string() : f.substr(eq + 1);
        break;
      }
    }
    s = http;
  }
  // Without an http entry, host and port keep the caller's values.
  if (s.empty()) return;
  std::string::size_type colon = s.find(':');
  if (colon == std::string::npos) {
    proxy.host = s;
    proxy.port = 8080;
  } else {
    proxy.host = s.substr(0, colon);
    proxy.port = leadingNumber(field(s, ':', 1));
  }
}

ProxySettings readProxySettings() {
  ProxySettings proxy;
  platform::SystemProxy system = platform::readSystemProxy();
  if (!system.enabled) return proxy;
  proxy.enabled = true;
  parseProxyServer(system.server, proxy);
  return proxy;
}

bool splitUrl(const std::string& url, UrlParts& parts) {
  std::string::size_type slash = url.find('/');
  if (slash == std::string::npos) return false;
  parts.path = url.substr(slash);
  std::string::size_type colon = url.find(':');
  // A colon after the first slash belongs to the path: "h/a:b" has slash 1 and colon 3, so the
  // port is 80.
  if (colon != std::string::npos && colon < slash) {
    parts.host = url.substr(0, colon);
    parts.port = leadingNumber(url.substr(colon + 1, slash - colon - 1));
  } else {
    parts.host = url.substr(0, slash);
    parts.port = 80;
  }
  return true;
}

}  // namespace engine
