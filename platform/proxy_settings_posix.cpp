/*
 * Takes the proxy from the environment and cuts the value down step by step to its host part.
 */
#include <cstdlib>

#include "platform/proxy_settings.h"

namespace platform {

SystemProxy readSystemProxy() {
  SystemProxy proxy;
  const char* value = std::getenv("http_proxy");
  if (value == nullptr || *value == 0) value = std::getenv("HTTP_PROXY");
  if (value == nullptr || *value == 0) return proxy;
  proxy.enabled = true;
  std::string s = value;
  std::string::size_type scheme = s.find("://");
  if (scheme != std::string::npos) s.erase(0, scheme + 3);
  std::string::size_type slash = s.find('/');
  if (slash != std::string::npos) s.erase(slash);
  std::string::size_type at = s.rfind('@');
  if (at != std::string::npos) s.erase(0, at + 1);
  proxy.server = s;
  return proxy;
}

}  // namespace platform
