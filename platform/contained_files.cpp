// Portable part of the contained files concern.
#include "platform/contained_files.h"

#include <cstring>

namespace platform {

namespace {
ContainedStoreHook storeHook = nullptr;
}  // namespace

void setContainedStoreHook(ContainedStoreHook hook) { storeHook = hook; }

ContainedStoreHook containedStoreHook() { return storeHook; }

std::size_t nextComponentEnd(const std::string& relativePath, std::size_t start, const char* separators) {
  std::size_t end = start;
  while (end < relativePath.size() &&
         (relativePath[end] == '\0' || std::strchr(separators, relativePath[end]) == nullptr)) {
    ++end;
  }
  return end;
}

}  // namespace platform
