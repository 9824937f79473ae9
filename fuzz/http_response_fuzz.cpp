// A response as a hostile server or proxy could send it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/http_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<char> response(data, data + size);
  response.push_back(0);  // received responses end in a 0 byte
  net::ResponseHeader header;
  net::parseResponseHeader(response.data(), static_cast<int>(size), header);
  net::findResponseBody(response.data(), static_cast<int>(size));
  return 0;
}
