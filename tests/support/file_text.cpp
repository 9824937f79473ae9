/*
 * Moves whole files to and from strings in binary mode, so line ends and zero bytes pass
 * unchanged.
 */
#include "support/file_text.h"

#include <fstream>
#include <iterator>

namespace testing_support {

// A file that cannot be opened gives an empty string.
std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support
