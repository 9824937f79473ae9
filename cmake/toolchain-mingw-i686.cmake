# Cross build for Windows (i686) with mingw-w64's posix thread model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_AR i686-w64-mingw32-ar)
set(CMAKE_RANLIB i686-w64-mingw32-ranlib)
# Windows builds of bzip2 and GoogleTest made by scripts/build-win-deps.sh.
if(DEFINED ENV{UPDATER_WIN_DEPS})
  set(UPDATER_WIN_DEPS_DIR $ENV{UPDATER_WIN_DEPS}/i686)
else()
  set(UPDATER_WIN_DEPS_DIR /opt/updater-win-deps/i686)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${UPDATER_WIN_DEPS_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under the 32-bit wine (headless, private 32-bit prefix), where the
# machine can run 32-bit programs at all (scripts/can-run-32bit.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh --win32)
# Every program may use the whole 4 GiB of address space a 64-bit Windows
# gives a 32-bit process, not 2 GiB only (scripts/test-all.sh checks the
# updater's PE header for it).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--large-address-aware")
