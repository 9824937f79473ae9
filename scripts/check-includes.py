#!/usr/bin/env python3
"""Fails on an #include "..." that runs against the order of the layers, and on
files that include each other in a circle.

    python3 scripts/check-includes.py [SOURCE_ROOT]

Each top-level directory is a module; an include names its module by its first
path component ("engine/updater.h"). A module may include itself and what
LAYERS lists for it. An include without a directory ("updater_settings.h") is
a generated header, which every module may use. Prints file:line and the
include for each one that is not allowed, and exits non-zero if there is any.

Circles: a source and the header of the same name beside it are one unit
("net/transfer" is transfer.h and transfer.cpp), and a unit needs every unit
whose files one of its files includes. Units that need each other, directly
or round a longer ring, are a circle: each is printed with the includes that
close it. The modules of the layer table are checked; tests/, bench/, fuzz/
and tools/ too, since a circle is no better there.
"""

import os
import re
import sys

# Module -> the other modules it may include. Highest layer first.
LAYERS = {
    "shell": {"builder", "engine", "formats", "net", "crypto", "archive", "app", "wm3", "platform", "resources"},
    "builder": {"formats", "crypto", "archive", "app", "wm3", "platform"},
    "engine": {"formats", "net", "crypto", "archive", "app", "wm3", "platform"},
    "formats": {"crypto", "archive", "app", "wm3", "platform"},
    "net": {"app", "wm3", "platform"},
    "crypto": {"wm3", "platform"},
    "archive": {"app", "wm3", "platform"},
    "app": {"wm3", "platform"},
    "wm3": {"platform"},
    "platform": set(),
    "resources": set(),  # data only; the shell alone includes it
}
# Circles that stood when the check came, each to be taken apart by the owner
# of its module: printed as a note, not refused. Any other circle is refused,
# and so is one of these that grows. Remove an entry once its circle is gone
# (the check says so).
KNOWN_CIRCLES = []
# Directories that may include anything.
EXEMPT = {"tests", "bench", "fuzz", "tools"}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def sources(root, exempt=EXEMPT):
    for top in sorted(os.listdir(root)):
        if (top.startswith(".") or top == "build" or top.startswith("build-") or top in exempt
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


def unit_of(relative):
    """The unit a file belongs to: its path without the extension."""
    return os.path.splitext(relative)[0]


def resolve(root, including, name):
    """The file (relative to root) that an include names, or None when it is
    not in the tree (a generated or a system header). Looked for beside the
    including file, then from the root, then from the including file's module
    (whose directory the build adds to the include path, as tests/ for
    "support/...")."""
    directory = os.path.dirname(including)
    module = including.split(os.sep, 1)[0]
    for base in (directory, "", module):
        candidate = os.path.normpath(os.path.join(base, name))
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def include_graph(root):
    """unit -> {unit it needs: [(file, line, include), ...]}."""
    graph = {}
    for _, path in sources(root, exempt=set()):
        relative = os.path.relpath(path, root)
        unit = unit_of(relative)
        edges = graph.setdefault(unit, {})
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, start=1):
                match = INCLUDE.match(line)
                if match is None:
                    continue
                target = resolve(root, relative, match.group(1))
                if target is None or unit_of(target) == unit:
                    continue
                edges.setdefault(unit_of(target), []).append((relative, number, match.group(1)))
    return graph


def strongly_connected(graph):
    """The strongly connected parts of the graph (Tarjan, without recursion)."""
    index, low, on_stack, stack, parts = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph.get(successor, {})))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                part = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    part.append(member)
                    if member == node:
                        break
                parts.append(sorted(part))
    return parts


def circles(root, known=None):
    """(refused, notes): for each circle a line, then one per include that
    closes it; a known circle goes to the notes, as does a known one that is
    gone."""
    known = KNOWN_CIRCLES if known is None else known
    graph = include_graph(root)
    refused, notes = [], []
    parts = sorted(p for p in strongly_connected(graph) if len(p) > 1)
    for part in parts:
        members = set(part)
        is_known = members in known
        out = notes if is_known else refused
        out.append("%scircle of %d units: %s" % ("known " if is_known else "", len(part), " <-> ".join(part)))
        for unit in part:
            for target in sorted(graph.get(unit, {})):
                if target in members:
                    for path, number, name in graph[unit][target]:
                        out.append('  %s:%d: includes "%s"' % (path, number, name))
    for circle in known:
        if not any(set(part) == circle for part in parts):
            notes.append("no longer a circle (remove it from KNOWN_CIRCLES): %s" % " <-> ".join(sorted(circle)))
    return refused, notes


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.abspath(root)
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print("%d include(s) against the layer order" % len(found))
    refused, notes = circles(root)
    for line in notes + refused:
        print(line)
    count = sum(1 for line in refused if line.startswith("circle"))
    if count:
        print("%d circle(s) of files that include each other" % count)
    return 1 if found or count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
