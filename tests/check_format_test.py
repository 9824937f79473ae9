#!/usr/bin/env python3
"""The format check (scripts/check-format.sh) on a small repository of its own."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "scripts", "check-format.sh")
STYLE = os.path.join(HERE, "..", ".clang-format")

FORMATTED = "int add(int a, int b) { return a + b; }\n"
UNFORMATTED = "int add( int a,int b ){return a+b;}\n"


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


@unittest.skipUnless(shutil.which("clang-format") and shutil.which("git"), "clang-format or git missing")
class CheckFormat(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.root, "scripts", "check-format.sh"))
        shutil.copy(STYLE, os.path.join(self.root, ".clang-format"))
        run(["git", "init", "-q"], self.root)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, path, text, track=True):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
        if track:
            run(["git", "add", "-f", path], self.root)

    def check(self, *args):
        return run(["bash", "scripts/check-format.sh", *args], self.root)

    def test_only_tracked_hand_written_sources_count(self):
        self.write("engine/fine.cpp", FORMATTED)
        self.write("engine/fine.h", "#pragma once\n" + FORMATTED)
        # Neither a fuzz corpus entry, nor a build tree, nor a generated file,
        # nor a file git does not track is checked.
        self.write("fuzz/corpus/x/input.cpp", UNFORMATTED)
        self.write("build/linux/generated/table.cpp", UNFORMATTED)
        self.write("resources/table.cpp", "// Generated from resources/ui_texts.tsv; edit that file instead.\n"
                   + UNFORMATTED)
        self.write("engine/scratch.cpp", UNFORMATTED, track=False)
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        self.write("net/bad.cpp", UNFORMATTED)
        self.write("net/bad.h", "#pragma once\n" + UNFORMATTED)
        junit = os.path.join(self.root, "results", "format.xml")
        result = self.check("--junit", junit)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        summary = [i for i, line in enumerate(lines) if line.startswith("format check: ")]
        self.assertEqual(len(summary), 1, result.stdout)
        self.assertIn("2 of 4 files", lines[summary[0]])
        self.assertEqual([line.strip() for line in lines[summary[0] + 1:]], ["net/bad.cpp", "net/bad.h"])
        with open(junit, encoding="utf-8") as f:
            report = f.read()
        self.assertIn('failures="1"', report)
        self.assertIn("net/bad.cpp", report)

    def test_fix_formats_the_same_files(self):
        self.write("net/bad.cpp", UNFORMATTED)
        self.write("fuzz/corpus/x/input.cpp", UNFORMATTED)
        self.assertEqual(self.check("--fix").returncode, 0)
        with open(os.path.join(self.root, "net/bad.cpp"), encoding="utf-8") as f:
            self.assertEqual(f.read(), FORMATTED)
        with open(os.path.join(self.root, "fuzz/corpus/x/input.cpp"), encoding="utf-8") as f:
            self.assertEqual(f.read(), UNFORMATTED)
        junit = os.path.join(self.root, "format.xml")
        result = self.check("--junit", junit)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(junit, encoding="utf-8") as f:
            self.assertIn('failures="0"', f.read())

    def test_missing_clang_format_is_an_error_of_its_own(self):
        self.write("net/bad.cpp", UNFORMATTED)
        env = dict(os.environ, CLANG_FORMAT="no-such-clang-format")
        result = subprocess.run(["bash", "scripts/check-format.sh"], cwd=self.root, env=env,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("not found", result.stderr)


if __name__ == "__main__":
    unittest.main()
