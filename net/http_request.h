// The request texts of an exchange: HTTP/1.0 with a Host line, and the
// absolute target a proxy needs.
#pragma once
#include <string>

namespace net {

// "GET <path> HTTP/1.0" and the Host line (":port" unless it is 80); through
// a proxy the target is "http://host[:port]<path>". REQUIRES: any thread.
std::string getRequest(const std::string& host, int port, bool viaProxy, const std::string& path);
// The same with POST and a form body (the post data up to its first 0 byte).
// REQUIRES: any thread.
std::string postRequest(const std::string& host, int port, bool viaProxy, const std::string& path,
                        const std::string& postData);

}  // namespace net
