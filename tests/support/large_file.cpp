/*
 * Writes the head, extends the file to 4 GiB, appends the tail and checks the final size, stopping
 * at the first step that fails.
 */
#include "support/large_file.h"

#include <cstdio>

#include "platform/files.h"

namespace testing_support {

bool writeLargeFile(const std::string& path) {
  std::FILE* head = std::fopen(path.c_str(), "wb");
  if (head == nullptr) return false;
  const bool headWritten = std::fwrite("HEAD", 1, 4, head) == 4;
  if (std::fclose(head) != 0 || !headWritten) return false;
  if (!platform::setFileSize(path.c_str(), static_cast<std::int64_t>(kLargeFileSize - 4))) return false;
  // Appended, so no offset past 4 GiB is ever given to the C library.
  std::FILE* tail = std::fopen(path.c_str(), "ab");
  if (tail == nullptr) return false;
  const bool tailWritten = std::fwrite("TAIL", 1, 4, tail) == 4;
  // fclose comes first so that the buffered tail reaches the file before its size is read.
  return std::fclose(tail) == 0 && tailWritten &&
         platform::fileSize(path.c_str()) == static_cast<std::int64_t>(kLargeFileSize);
}

}  // namespace testing_support
