# 32-bit x86 Linux build (gcc -m32, from Debian's gcc-multilib and g++-multilib):
# the portable code and the POSIX platform layer on 32-bit sizes, pointers and
# big-number limbs, and without the x86-64 code paths.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# bzip2 and GoogleTest built for it by scripts/build-win-deps.sh. Nothing else
# is looked for: the machine's own libraries are 64-bit. GTK is left out (the
# progress window shows on the terminal), and so are the publisher tools,
# which need OpenSSL and run on the publisher's machine, not the player's.
if(DEFINED ENV{UPDATER_WIN_DEPS})
  set(UPDATER_LINUX32_DEPS_DIR $ENV{UPDATER_WIN_DEPS}/linux-i686)
else()
  set(UPDATER_LINUX32_DEPS_DIR /opt/updater-win-deps/linux-i686)
endif()
set(CMAKE_FIND_ROOT_PATH ${UPDATER_LINUX32_DEPS_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${UPDATER_LINUX32_DEPS_DIR}/lib/pkgconfig)
# Test programs start natively where the kernel runs 32-bit programs, else
# under qemu-i386 (with every program they start in turn).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/linux32-run.sh)
