/*
 * Wraps LoadLibraryW, GetProcAddress and FreeLibrary; the object holds the module reference until
 * its destruction, and error() carries the system's code as a number.
 */
#include <windows.h>

#include "platform/dynamic_library.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool DynamicLibrary::open(const std::string& path) {
  // Each char is widened by itself, with no code page conversion.
  std::wstring wide(path.begin(), path.end());
  handle_ = LoadLibraryW(wide.c_str());
  if (handle_ == nullptr) error_ = "LoadLibrary failed, error " + std::to_string(GetLastError());
  return handle_ != nullptr;
}

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name))
                            : nullptr;
}

}  // namespace platform
