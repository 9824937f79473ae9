// The request texts of an exchange.
#include "net/http_connection.h"

#include "net/net_log.h"

namespace {

constexpr int kDefaultHttpPort = 80;

}  // namespace

std::string HTTPConnection::buildRequest(const char* method, const std::string& path) {
  std::string authority = targetHost_;
  if (targetPort_ != kDefaultHttpPort) {
    authority += ':';
    authority += std::to_string(targetPort_);
  }
  request_.assign(method);
  request_ += " ";
  if (proxy_.load()) {
    request_ += "http://";
    request_ += authority;
  }
  request_ += path;
  request_ += " HTTP/1.0\r\nHost: ";
  request_ += authority;
  request_ += "\r\n";
  return request_;
}

const char* HTTPConnection::buildGetHeader(const std::string& path) {
  log(">HTTPConnection::buildGetHeader");
  buildRequest("GET", path);
  request_ += "\r\n";
  return request_.c_str();
}

const char* HTTPConnection::buildPostHeader(const std::string& path, const std::string& postData) {
  log(">HTTPConnection::buildPostHeader");
  buildRequest("POST", path);
  const std::string body(postData.c_str());  // up to the first 0 byte
  request_ += "Content-Type: application/x-www-form-urlencoded\r\n";
  request_ += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request_ += body;
  return request_.c_str();
}
