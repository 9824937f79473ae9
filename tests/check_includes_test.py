#!/usr/bin/env python3
"""The include check on small trees made for each case."""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "check-includes.py")
spec = importlib.util.spec_from_file_location("check_includes", SCRIPT)
check_includes = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_includes)


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class CheckIncludes(unittest.TestCase):
    def violations(self, files):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            return check_includes.violations(root)

    def test_cases(self):
        # (file, its text, whether the include is flagged)
        cases = [
            ("engine/a.cpp", '#include "shell/applog.h"\n', True),
            ("engine/a.cpp", '#include "builder/scramble.h"\n', True),
            ("builder/a.cpp", '#include "shell/options.h"\n', True),  # not skipped for its name
            ("builder/a.cpp", '#include "engine/updater.h"\n', True),  # the builder writes what formats/ reads
            ("builder/a.cpp", '#include "formats/version_file.h"\n', False),
            ("engine/a.cpp", '#include "builder/release.h"\n', True),
            ("formats/a.cpp", '#include "archive/scramble.h"\n', False),
            ("formats/a.cpp", '#include "net/transfer.h"\n', True),
            ("archive/a.cpp", '#include "formats/packet_archive.h"\n', True),
            ("net/a.cpp", '#include "crypto/digest.h"\n', True),
            ("crypto/a.cpp", '#include "net/transfer.h"\n', True),
            ("net/a.cpp", '#include "app/status.h"\n', False),
            ("archive/a.cpp", '#include "app/applog.h"\n', False),
            ("app/a.h", '#include "archive/archive.h"\n', True),
            ("wm3/a.cpp", '  #  include "platform/files.h"\n', False),
            ("platform/toolkit/w.cpp", '#include "resources/updater_icon.h"\n', True),
            ("platform/a.cpp", '#include "wm3/string.h"\n', True),
            ("platform/a.cpp", '#include "updater_settings.h"\n', False),
            ("platform/a.cpp", '#include "../shell/applog.h"\n', True),
            ("shell/a.cpp", '#include "resources/updater_icon.h"\n', False),
            ("engine/a.cpp", '#include "resources/updater_icon.h"\n', True),
            ("engine/a.cpp", '// #include "shell/applog.h" once\n#include <shell/x.h>\n', False),
            ("tests/a.cpp", '#include "shell/applog.h"\n', False),
            ("tools/a.cpp", '#include "engine/updater.h"\n', False),
            ("newmodule/a.cpp", '#include "platform/files.h"\n', True),
        ]
        for path, text, flagged in cases:
            with self.subTest(path=path, text=text):
                found = self.violations({path: "// first line\n" + text})
                self.assertEqual(bool(found), flagged, found)
                if flagged and "not in the layer table" not in found[0]:
                    self.assertTrue(found[0].startswith(path + ":2: "), found[0])

    def circles(self, files, known=()):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            return check_includes.circles(root, known=list(known))

    def test_circles(self):
        # (what the tree holds, the units of the circle refused or None)
        cases = [
            # A source and its header are one unit: neither header includes
            # the other, but each source needs the other unit.
            ({"engine/a.h": "", "engine/a.cpp": '#include "engine/a.h"\n#include "engine/b.h"\n',
              "engine/b.h": "", "engine/b.cpp": '#include "engine/b.h"\n#include "engine/a.h"\n'},
             "engine/a <-> engine/b"),
            # Round three units, through headers alone.
            ({"net/a.h": '#include "net/b.h"\n', "net/b.h": '#include "net/c.h"\n',
              "net/c.h": "", "net/c.cpp": '#include "net/a.h"\n'},
             "net/a <-> net/b <-> net/c"),
            # Includes without a directory are found beside the file, and the
            # directories that may include anything are checked as well.
            ({"bench/x.h": "", "bench/x.cpp": '#include "y.h"\n', "bench/y.h": "", "bench/y.cpp": '#include "x.h"\n'},
             "bench/x <-> bench/y"),
            # One way only: a unit including its own header and the next one.
            ({"net/a.h": "", "net/a.cpp": '#include "net/a.h"\n#include "net/b.h"\n#include "updater_settings.h"\n',
              "net/b.h": '#include "net/c.h"\n', "net/b.cpp": '#include "net/b.h"\n#include "net/c.h"\n',
              "net/c.h": "", "net/c.cpp": '#include "net/c.h"\n'},
             None),
        ]
        for files, circle in cases:
            with self.subTest(circle=circle, files=sorted(files)):
                refused, _ = self.circles(files)
                if circle is None:
                    self.assertEqual(refused, [])
                else:
                    self.assertTrue(refused, files)
                    self.assertEqual(refused[0], "circle of %d units: %s" % (circle.count("<->") + 1, circle))

    def test_known_circle_is_a_note_until_it_grows(self):
        pair = {"engine/a.h": "", "engine/a.cpp": '#include "engine/b.h"\n',
                "engine/b.h": "", "engine/b.cpp": '#include "engine/a.h"\n'}
        known = [{"engine/a", "engine/b"}]
        refused, notes = self.circles(pair, known)
        self.assertEqual(refused, [])
        self.assertEqual(notes[0], "known circle of 2 units: engine/a <-> engine/b")
        grown = dict(pair, **{"engine/c.h": '#include "engine/a.h"\n', "engine/b.h": '#include "engine/c.h"\n'})
        refused, _ = self.circles(grown, known)
        self.assertEqual(refused[0], "circle of 3 units: engine/a <-> engine/b <-> engine/c")
        refused, notes = self.circles({"engine/a.cpp": ""}, known)
        self.assertEqual(refused, [])
        self.assertIn("no longer a circle", notes[0])

    def test_exit_code_and_report(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"engine/a.cpp": '#include "engine/b.h"\n', "engine/b.h": ""})
            clean = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(clean.returncode, 0, clean.stdout)
            make_tree(root, {"crypto/c.cpp": '#include "engine/b.h"\n'})
            dirty = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertNotEqual(dirty.returncode, 0)
            self.assertIn('crypto/c.cpp:1: crypto may not include "engine/b.h"', dirty.stdout)
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"net/a.h": '#include "net/b.h"\n', "net/b.cpp": '\n#include "net/a.h"\n', "net/b.h": ""})
            ring = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertNotEqual(ring.returncode, 0)
            self.assertIn('circle of 2 units: net/a <-> net/b\n  net/a.h:1: includes "net/b.h"\n'
                          '  net/b.cpp:2: includes "net/a.h"\n', ring.stdout)
            self.assertIn("1 circle(s) of files that include each other", ring.stdout)


if __name__ == "__main__":
    unittest.main()
