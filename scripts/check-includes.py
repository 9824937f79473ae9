#!/usr/bin/env python3
"""Fails on an #include "..." that runs against the order of the layers.

    python3 scripts/check-includes.py [SOURCE_ROOT]

Each top-level directory is a module; an include names its module by its first
path component ("engine/updater.h"). A module may include itself and what
LAYERS lists for it. An include without a directory ("updater_settings.h") is
a generated header, which every module may use. Prints file:line and the
include for each one that is not allowed, and exits non-zero if there is any.
"""

import os
import re
import sys

# Module -> the other modules it may include. Highest layer first.
LAYERS = {
    "shell": {"builder", "engine", "net", "crypto", "archive", "app", "wm3", "platform", "resources"},
    "builder": {"engine", "net", "crypto", "archive", "app", "wm3", "platform"},
    "engine": {"net", "crypto", "archive", "app", "wm3", "platform"},
    "net": {"app", "wm3", "platform"},
    "crypto": {"wm3", "platform"},
    "archive": {"app", "wm3", "platform"},
    "app": {"wm3", "platform"},
    "wm3": {"platform"},
    "platform": set(),
    "resources": set(),  # data only; the shell alone includes it
}
# Directories that may include anything.
EXEMPT = {"tests", "bench", "fuzz", "tools"}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def sources(root):
    for top in sorted(os.listdir(root)):
        if (top.startswith(".") or top == "build" or top.startswith("build-") or top in EXEMPT
                or not os.path.isdir(os.path.join(root, top))):
            continue
        for directory, subdirs, files in os.walk(os.path.join(root, top)):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield top, os.path.join(directory, name)


def violations(root):
    found = []
    for module, path in sources(root):
        shown = os.path.relpath(path, root)
        if module not in LAYERS:
            found.append("%s: module '%s' is not in the layer table" % (shown, module))
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, start=1):
                match = INCLUDE.match(line)
                if match is None or "/" not in match.group(1):
                    continue
                target = match.group(1).split("/", 1)[0]
                if target != module and target not in LAYERS[module]:
                    found.append('%s:%d: %s may not include "%s"' % (shown, number, module, match.group(1)))
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = violations(os.path.abspath(root))
    for line in found:
        print(line)
    if found:
        print("%d include(s) against the layer order" % len(found))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
