// Sets the user's proxy setting the way the system keeps it: the Internet
// settings in the registry on Windows, http_proxy elsewhere.
#pragma once

namespace testing_support {

// enable: "1", "0" or none (the value removed); server: "host:port" or none.
void setSystemProxy(const char* enable, const char* server);

}  // namespace testing_support
