/*
 * Puts the proxy setting into a known state, through the reg command on Windows and through this
 * process's environment elsewhere.
 */
#include "support/system_proxy.h"

#include <cstdlib>
#include <string>

namespace testing_support {

#if defined(_WIN32)
namespace {
const char* const kKey = "\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\"";
void reg(const std::string& arguments) { std::system(("reg " + arguments + " >nul 2>nul").c_str()); }
}  // namespace

void setSystemProxy(const char* enable, const char* server) {
  // Both values go first, so an argument of none leaves its value absent rather than as an earlier
  // call set it.
  reg(std::string("delete ") + kKey + " /v ProxyServer /f");
  reg(std::string("delete ") + kKey + " /v ProxyEnable /f");
  if (enable != nullptr)
    reg(std::string("add ") + kKey + " /v ProxyEnable /t REG_DWORD /d " + enable + " /f");
  if (server != nullptr)
    reg(std::string("add ") + kKey + " /v ProxyServer /t REG_SZ /d \"" + server + "\" /f");
}
#else
void setSystemProxy(const char* enable, const char* server) {
  unsetenv("HTTP_PROXY");
  if (enable == nullptr || std::string(enable) == "0") {
    unsetenv("http_proxy");
  } else {
    setenv("http_proxy", server != nullptr ? (std::string("http://") + server + "/").c_str() : "", 1);
  }
}
#endif

}  // namespace testing_support
