#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "support/c_host.h"

void* c_host_open_library(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) fprintf(stderr, "%s\n", dlerror());
  return library;
}

c_host_function c_host_symbol(void* library, const char* name) {
  /* The pointer dlsym gives is copied into the function pointer: ISO C does
     not let the one be converted to the other. */
  c_host_function function = NULL;
  void* found = dlsym(library, name);
  memcpy(&function, &found, sizeof function);
  return function;
}
