#!/usr/bin/env python3
"""Writes the bzip2 stream of a plain packet archive of about 3 GiB whose
first member lies past 2 GiB, and prints what it holds, computed here:
"plain <size>" and per member "<name> <size> <sha256>". Both members are
executables (installed plain), mostly zeros with a marker every 16 MiB.

    engine_packet_large_fixture.py <stream file>
"""
import bz2
import hashlib
import struct
import sys

CHUNK = 16 << 20
MEMBERS = [("big.exe", (2 << 30) + (256 << 20) + 12345), ("rest.exe", (768 << 20) - 999)]


def content(size, seed):
    done = 0
    while done < size:
        piece = bytearray(min(CHUNK, size - done))
        piece[: min(8, len(piece))] = struct.pack("<Q", seed << 32 | done // CHUNK)[: len(piece)]
        yield bytes(piece)
        done += len(piece)


def main():
    directory = 5 + sum(4 + len(name) + 1 for name, _ in MEMBERS)
    head = b""
    offset = directory
    for name, size in MEMBERS:
        head += struct.pack("<I", offset) + name.encode() + b"\0"
        offset += size
    head += b"\0" * 5
    compressor = bz2.BZ2Compressor(9)
    lines = ["plain %d" % offset]
    with open(sys.argv[1], "wb") as out:
        out.write(compressor.compress(head))
        for seed, (name, size) in enumerate(MEMBERS):
            digest = hashlib.sha256()
            for piece in content(size, seed + 1):
                digest.update(piece)
                out.write(compressor.compress(piece))
            lines.append("%s %d %s" % (name, size, digest.hexdigest()))
        out.write(compressor.flush())
    print("\n".join(lines))


main()
