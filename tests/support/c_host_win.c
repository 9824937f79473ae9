/*
 * Loads a library with LoadLibraryA and looks up its functions with GetProcAddress, passing the
 * module handle around as a plain pointer.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "support/c_host.h"

void* c_host_open_library(const char* path) {
  /* Wine reaches the build's Unix paths through drive Z:. */
  char windowsPath[MAX_PATH + 3];
  const char* drive = path[0] == '/' ? "Z:" : "";
  /* Using >= leaves room for the terminating 0, so snprintf cannot truncate the path. */
  if (strlen(drive) + strlen(path) >= sizeof windowsPath) return NULL;
  snprintf(windowsPath, sizeof windowsPath, "%s%s", drive, path);
  HMODULE library = LoadLibraryA(windowsPath);
  if (library == NULL) fprintf(stderr, "LoadLibrary %s failed, error %lu\n", windowsPath, GetLastError());
  return (void*)library;
}

c_host_function c_host_symbol(void* library, const char* name) {
  return (c_host_function)GetProcAddress((HMODULE)library, name);
}
