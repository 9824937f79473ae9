/*
 * Reads the proxy from the current user's registry settings, opening and closing the key anew for
 * each value. The switch comes first, and the server text is fetched only when it is on.
 */
#include <windows.h>

#include <vector>

#include "platform/proxy_settings.h"

namespace platform {

namespace {
constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kValueLimit = 4096;

// Reads one value of the key; false when the key or the value cannot be read.
bool readValue(const char* name, std::vector<unsigned char>& data, LONG& result) {
  HKEY key = nullptr;
  result = RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_READ, &key);
  if (result != ERROR_SUCCESS) return false;
  data.assign(kValueLimit + 1, 0);
  DWORD size = kValueLimit;
  // A value longer than kValueLimit bytes fails with ERROR_MORE_DATA, so it counts as unreadable
  // and is not cut short.
  result = RegQueryValueExA(key, name, nullptr, nullptr, data.data(), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return false;
  data.resize(size);
  return true;
}
}  // namespace

SystemProxy readSystemProxy() {
  SystemProxy proxy;
  std::vector<unsigned char> data;
  LONG result = 0;
  if (!readValue("ProxyEnable", data, result) || data.empty() || data[0] == 0) return proxy;
  proxy.enabled = true;
  // Without a server text the result stays enabled, with an empty server.
  if (!readValue("ProxyServer", data, result)) return proxy;
  std::string server(data.begin(), data.end());
  // A stored string usually includes its terminator, which must not end up in the text.
  std::string::size_type end = server.find('\0');
  if (end != std::string::npos) server.erase(end);
  proxy.server = server;
  return proxy;
}

}  // namespace platform
