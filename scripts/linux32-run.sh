#!/usr/bin/env bash
# Runs a command where 32-bit x86 Linux programs start, every program it starts
# in turn included: as it is where the kernel runs them (scripts/can-run-32bit.sh),
# else under Debian's qemu-i386 (package qemu-user). For that the command runs
# in a user and mount namespace of its own whose own binfmt_misc hands every
# 32-bit x86 program to qemu-i386; the rest of the machine is left as it is.
# That needs user namespaces and a kernel of 6.7 or later (a binfmt_misc per
# user namespace).
#   scripts/linux32-run.sh command [arguments...]
#   scripts/linux32-run.sh --check    exit 0 when 32-bit programs can be run
#                                     here, else 1 and the reason on stderr
# The linux32 build's test launcher (CMAKE_CROSSCOMPILING_EMULATOR).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "${1:-}" = "--check" ]; then
  "$0" bash "$here/can-run-32bit.sh" && exit 0
  [ $? -eq 1 ] && echo "linux32-run.sh: 32-bit programs do not start even under qemu-i386" >&2
  exit 1
fi

if [ "${1:-}" = "--inside" ]; then
  # In the new namespaces: qemu-i386 becomes the interpreter of 32-bit x86 ELF
  # executables (magic and mask as in qemu's qemu-binfmt-conf.sh). F: the
  # interpreter is opened now; P: the program keeps its own argv[0]. The mount
  # stays: unmounting would drop the entry.
  shift
  if ! mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
    echo "linux32-run.sh: this machine cannot run 32-bit programs, and its kernel gives a user namespace no binfmt_misc of its own (6.7 or later needed) for qemu-i386" >&2
    exit 125
  fi
  printf '%b' ":updater-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$(command -v qemu-i386):FP" \
    >/proc/sys/fs/binfmt_misc/register || exit 125
  export UPDATER_LINUX32_EMULATED=1
  exec "$@"
fi

if [ -n "${UPDATER_LINUX32_EMULATED:-}" ] || bash "$here/can-run-32bit.sh"; then
  exec "$@"
fi
if ! command -v qemu-i386 >/dev/null 2>&1; then
  echo "linux32-run.sh: this machine cannot run 32-bit programs, and qemu-i386 is missing (scripts/setup.sh installs qemu-user)" >&2
  exit 125
fi
if ! unshare --user --map-root-user --mount true 2>/dev/null; then
  echo "linux32-run.sh: this machine cannot run 32-bit programs, and user namespaces (for qemu-i386 through binfmt_misc) are not allowed here" >&2
  exit 125
fi
exec unshare --user --map-root-user --mount "$0" --inside "$@"
