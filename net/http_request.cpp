/*
 * Builds the text of a GET or POST in memory and sends nothing; both start from one shared head,
 * then add their own header lines and the blank line that ends the header.
 */
#include "net/http_request.h"

namespace net {
namespace {

constexpr int kDefaultHttpPort = 80;

// The request line and the Host line, each ended.
std::string requestHead(const char* method, const std::string& host, int port, bool viaProxy,
                        const std::string& path) {
  // Used for both the proxy target and the Host line, so the two always agree.
  std::string authority = host;
  if (port != kDefaultHttpPort) {
    authority += ':';
    authority += std::to_string(port);
  }
  std::string request = method;
  request += " ";
  if (viaProxy) {
    request += "http://";
    request += authority;
  }
  // Goes in unescaped and needs its leading "/", or a proxy target would run host and path
  // together.
  request += path;
  request += " HTTP/1.0\r\nHost: ";
  request += authority;
  request += "\r\n";
  return request;
}

}  // namespace

std::string getRequest(const std::string& host, int port, bool viaProxy, const std::string& path) {
  return requestHead("GET", host, port, viaProxy, path) + "\r\n";
}

std::string postRequest(const std::string& host, int port, bool viaProxy, const std::string& path,
                        const std::string& postData) {
  std::string request = requestHead("POST", host, port, viaProxy, path);
  const std::string body(postData.c_str());  // up to the first 0 byte
  request += "Content-Type: application/x-www-form-urlencoded\r\n";
  // Counts the cut copy, so the length matches the bytes appended: "a=1" gives 3.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  return request;
}

}  // namespace net
