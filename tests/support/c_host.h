/* What a host program in C needs of the system to call the check library:
   loading a shared library and finding a function in it (dlopen, or
   LoadLibrary under Windows, where a build path is reached through drive Z:). */
#pragma once

/* The type a function found in a library comes as; cast it to its own. */
typedef void (*c_host_function)(void);

/* The library at `path` (a path of the build); NULL when it cannot be loaded,
   the reason then printed on standard error. */
void* c_host_open_library(const char* path);

/* The function `name` of the library; NULL when it has none. */
c_host_function c_host_symbol(void* library, const char* name);
