#!/usr/bin/env bash
# Installs what the build needs, from Debian's packages only.
#   scripts/setup.sh [all|demo|screenshots]
# all (the default): everything the tests need as well (the Windows cross
#   compilers and libraries, the 32-bit Linux compilers and qemu-i386, wine,
#   GTK, Xvfb, clang, clang-format, GoogleTest, the peers of the benchmarks).
# demo: only what scripts/demo.sh needs: the Linux build of the updater and the
#   publisher tool, and the loopback servers (nginx, tinyproxy, Python).
# screenshots: what scripts/screenshots.sh needs besides the builds: Xvfb, the
#   screen grabber (ImageMagick's import), xwininfo and wine64.
# Idempotent: run it as often as you like.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
selection="${1:-all}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

demo_packages=(
  build-essential cmake ninja-build
  libbz2-dev libssl-dev
  nginx-light tinyproxy python3
)
test_packages=(
  pkg-config dpkg-dev
  googletest libgtest-dev openssl
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  gcc-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  # The 32-bit Linux build; qemu-i386 runs its tests where the kernel cannot
  # (scripts/linux32-run.sh). Not qemu-user-binfmt, which qemu-user recommends:
  # machine-wide it would hand every 32-bit program, wine32 too, to the emulator.
  gcc-multilib g++-multilib qemu-user
  wine wine64
  curl
  clang libclang-rt-14-dev
  # scripts/check-format.sh: Debian's clang-format (the one the tree is formatted with).
  clang-format
  libgtk-3-dev xvfb
)
screenshot_packages=(xvfb imagemagick x11-utils wine wine64 python3)
case "$selection" in
  demo) packages=("${demo_packages[@]}") ;;
  screenshots) packages=("${screenshot_packages[@]}") ;;
  all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [all|demo|screenshots]" >&2
    exit 2
    ;;
esac

if [ "$selection" = all ]; then
  # A deb-src twin of every deb entry, so that `apt-get source` can fetch Debian's bzip2.
  src_list=/etc/apt/sources.list.d/updater-deb-src.sources
  if [ ! -f "$src_list" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*deb.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
    rm -f /tmp/.updater-apt-updated
  fi
  if [ ! -f "$src_list" ] && [ -f /etc/apt/sources.list ] && ! grep -q '^deb-src' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/updater-deb-src.list >/dev/null
    rm -f /tmp/.updater-apt-updated
  fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ ! -f /tmp/.updater-apt-updated ]; then
  $SUDO apt-get update -q
  touch /tmp/.updater-apt-updated
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  # nginx and tinyproxy are started by the tests themselves, on loopback ports of their own.
  $SUDO systemctl disable --now nginx tinyproxy >/dev/null 2>&1 || true
  $SUDO service nginx stop >/dev/null 2>&1 || true
  $SUDO service tinyproxy stop >/dev/null 2>&1 || true
fi

if [ "$selection" = all ]; then
  # wine32, for the i686 test programs, only where the kernel runs 32-bit
  # programs: elsewhere it could not start, and the tests report so instead.
  if bash "$here/scripts/can-run-32bit.sh"; then
    if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
      fi
      $SUDO apt-get update -q
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends wine32:i386
    fi
  fi
  "$here/scripts/build-win-deps.sh"
fi
