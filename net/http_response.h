// Splitting an HTTP response into status code, Content-Length, header and body.
// Pure functions of the bytes given: any thread may call them.
#pragma once
#include <cstdint>

namespace net {

struct ResponseHeader {
  int statusCode = 0;
  // -1: no Content-Length line. 64 bits: a server may announce more than
  // 2 GiB, which the caller then refuses instead of misreading.
  std::int64_t contentLength = -1;
  int headerLength = 0;  // offset of the first body byte
  // "Content-Range: bytes <first>-<last>/<complete>" of a partial answer;
  // -1 each without one (or with a complete length of "*").
  std::int64_t rangeFirst = -1;
  std::int64_t rangeLast = -1;
  std::int64_t rangeComplete = -1;
};

// Reads the header lines of the first count bytes (stopping at a 0 byte). The
// fields found are written into header even when the blank line is missing;
// the result tells whether the blank line that ends the header was found.
// REQUIRES: any thread.
bool parseResponseHeader(const char* buffer, int count, ResponseHeader& header);

// Finds the first "\r\n\r\n" in the 0-terminated response of size bytes, ends
// the header text there (a 0 over its third byte) and returns the first body
// byte; none when there is no blank line. REQUIRES: any thread.
char* findResponseBody(char* response, int size);

}  // namespace net
