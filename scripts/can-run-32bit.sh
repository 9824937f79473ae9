#!/usr/bin/env bash
# Exits 0 when this machine runs 32-bit x86 programs, 1 when it does not.
# A 64-bit kernel runs them only with its IA-32 emulation, which can be left
# out of the kernel, switched off at boot, or missing under some hypervisors;
# asking the kernel to start one is the only sure test.
#
# The probe is a static 32-bit ELF program of 96 bytes, written here byte by
# byte so that no 32-bit compiler or library is needed: it ends at once with
# exit code 42 through the 32-bit system call gate (int 0x80).
set -u
probe="$(mktemp "${TMPDIR:-/tmp}/updater-probe32.XXXXXX")" || exit 1
trap 'rm -f "$probe"' EXIT
{
  # ELF header: 32-bit, little-endian, executable for the i386, entry 0x08048054.
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000'
  printf '\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000'
  printf '\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000'
  # One loadable, readable and executable segment: the whole file at 0x08048000.
  printf '\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010'
  printf '\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000'
  # mov eax, 1 (exit); mov ebx, 42; int 0x80
  printf '\270\001\000\000\000\273\052\000\000\000\315\200'
} >"$probe"
chmod +x "$probe"
"$probe" 2>/dev/null
[ $? -eq 42 ]
