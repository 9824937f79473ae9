// Portable part of the contained files concern.
#include "platform/contained_files.h"

#include <cstring>

namespace platform {

namespace {
// Stores a buffer as one file by taking a ContainedFileWriter through open, write and finish,
// stopping at the first failure, and holds the test hook and path splitting shared with the system
// sources.
ContainedStoreHook storeHook = nullptr;
}  // namespace

void setContainedStoreHook(ContainedStoreHook hook) { storeHook = hook; }

ContainedStoreHook containedStoreHook() { return storeHook; }

ContainedStoreResult storeContainedFile(const std::string& root, const std::string& relativePath,
                                        const unsigned char* data, std::size_t size,
                                        const char* temporarySuffix) {
  ContainedFileWriter writer;
  ContainedStoreResult result = writer.open(root, relativePath, temporarySuffix);
  if (result.outcome != ContainedStore::Stored) return result;
  if (!writer.write(data, size)) {
    // The result still says Stored from open(), so it must be overwritten; the failed write has
    // already removed the temporary.
    result.outcome = ContainedStore::Failed;
    return result;
  }
  return writer.finish();
}

// With "a/b" split at "/", start 0 gives 1 and start 2 gives 3, the size.
std::size_t nextComponentEnd(const std::string& relativePath, std::size_t start, const char* separators) {
  std::size_t end = start;
  // strchr also matches the terminator of separators, so without the zero test a zero byte in the
  // path would end a component.
  while (end < relativePath.size() &&
         (relativePath[end] == '\0' || std::strchr(separators, relativePath[end]) == nullptr)) {
    ++end;
  }
  return end;
}

}  // namespace platform
