#!/usr/bin/env bash
# Builds the libraries the cross builds link: bzip2 from Debian's source
# package and GoogleTest from Debian's googletest sources, for Windows i686 and
# x86_64 and for 32-bit x86 Linux (gcc -m32; arch linux-i686).
# Result: $UPDATER_WIN_DEPS/<arch>/{include,lib}. Idempotent (stamp per arch).
set -euo pipefail
deps="${UPDATER_WIN_DEPS:-/opt/updater-win-deps}"
mkdir -p "$deps"
stamp_version=1

fetch_bzip2() {
  local src="$deps/src"
  if [ ! -f "$src/bzip2/bzlib.c" ]; then
    rm -rf "$src" && mkdir -p "$src"
    (cd "$src" && apt-get source -q bzip2 >/dev/null)
    local dir
    dir=$(find "$src" -maxdepth 1 -type d -name 'bzip2-*' | head -n 1)
    mv "$dir" "$src/bzip2"
  fi
}

build_arch() {
  local arch=$1 prefix="$deps/$1"
  [ -f "$prefix/.stamp-$stamp_version" ] && return 0
  rm -rf "$prefix" && mkdir -p "$prefix/include" "$prefix/lib"
  local cc=("$arch-w64-mingw32-gcc-posix") ar="$arch-w64-mingw32-ar" toolchain="toolchain-mingw-$arch.cmake" work
  if [ "$arch" = linux-i686 ]; then
    cc=(gcc -m32 -fPIC) ar=ar toolchain=toolchain-linux-i686.cmake
  fi
  work=$(mktemp -d)
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    "${cc[@]}" -O2 -D_FILE_OFFSET_BITS=64 -c "$deps/src/bzip2/$f.c" -o "$work/$f.o"
  done
  "$ar" rcs "$prefix/lib/libbz2.a" "$work"/*.o
  cp "$deps/src/bzip2/bzlib.h" "$prefix/include/"
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "$0")/.." && pwd)/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON >/dev/null
  cmake --build "$work/gtest" >/dev/null
  cmake --install "$work/gtest" >/dev/null
  rm -rf "$work"
  touch "$prefix/.stamp-$stamp_version"
}

fetch_bzip2
build_arch x86_64
build_arch i686
build_arch linux-i686
