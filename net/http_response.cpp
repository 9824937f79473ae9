#include "net/http_response.h"

#include <cstdint>
#include <cstring>

namespace net {

namespace {

// Leading decimal digits of the bytes from begin up to end; 0 if none. A
// number that does not fit stops at the largest value.
std::int64_t leadingNumber(const char* begin, const char* end, std::int64_t largest) {
  std::int64_t value = 0;
  for (const char* p = begin; p < end && *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    if (value > (largest - digit) / 10) return largest;
    value = value * 10 + digit;
  }
  return value;
}

bool startsWith(const char* p, const char* end, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// "bytes a-b/c" up to the end of its line; false for any other form.
bool parseContentRange(const char* p, const char* end, ResponseHeader& header) {
  if (!startsWith(p, end, "bytes ")) return false;
  p += 6;
  const auto number = [&p, end](std::int64_t& value) {
    if (p >= end || *p < '0' || *p > '9') return false;
    value = leadingNumber(p, end, INT64_MAX);
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return true;
  };
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t complete = 0;
  if (!number(first) || p >= end || *p++ != '-' || !number(last) || p >= end || *p++ != '/' ||
      !number(complete) || first > last) {
    return false;
  }
  header.rangeFirst = first;
  header.rangeLast = last;
  header.rangeComplete = complete;
  return true;
}

}  // namespace

bool parseResponseHeader(const char* buffer, int count, ResponseHeader& header) {
  if (buffer == nullptr || count <= 0) return false;
  const char* const end = buffer + count;
  const char* p = buffer;
  // The status line's code stands after "HTTP/", a three-character version and a blank.
  constexpr int kStatusCodeOffset = 9;
  while (p < end && *p != 0) {
    if (*p == '\r') {
      header.headerLength = static_cast<int>(p - buffer) + 2;
      return true;
    }
    if (startsWith(p, end, "Content-Length: ")) {
      header.contentLength = leadingNumber(p + 16, end, INT64_MAX);
    } else if (startsWith(p, end, "Content-Range: ")) {
      parseContentRange(p + 15, end, header);
    } else if (startsWith(p, end, "HTTP/")) {
      if (end - p > kStatusCodeOffset)
        header.statusCode = static_cast<int>(leadingNumber(p + kStatusCodeOffset, end, INT32_MAX));
    }
    while (p < end && *p != 0 && *p != '\r') ++p;
    if (p >= end || *p != '\r') return false;
    p += 2;  // the CR and the LF after it
  }
  return false;
}

char* findResponseBody(char* response, int size) {
  if (response == nullptr || size <= 0) return nullptr;
  char* const end = response + size;
  for (char* p = response; p + 4 <= end && *p != 0; ++p) {
    if (p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n') {
      p[2] = 0;
      return p + 4;
    }
  }
  return nullptr;
}

}  // namespace net
