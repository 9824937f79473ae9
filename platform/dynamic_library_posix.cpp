/*
 * Wraps dlopen, dlsym and dlclose; pointers from symbol() must not be used after the object is
 * destroyed.
 */
#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool DynamicLibrary::open(const std::string& path) {
  // RTLD_NOW resolves undefined symbols here, so a missing one fails the open and not a later
  // call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error_ = reason != nullptr ? reason : "dlopen failed";
  }
  return handle_ != nullptr;
}

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace platform
