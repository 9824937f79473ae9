#!/usr/bin/env python3
"""Sums the JUnit files that ctest wrote.

Without --line: one line per run, and exit 1 if any test failed.
With --line FILES... STEP_FAILURES: the closing line "Summary: N passed, N failed, N skipped",
where a failed build or step counts as one failure more.
"""
import sys
import xml.etree.ElementTree as ET


def counts(path):
    root = ET.parse(path).getroot()
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    passed = failed = skipped = 0
    for suite in suites:
        for case in suite.iter("testcase"):
            status = case.get("status", "")
            if case.find("failure") is not None or case.find("error") is not None or status == "fail":
                failed += 1
            elif (case.find("skipped") is not None or status in ("notrun", "disabled", "skipped")
                  or case.get("result") in ("skipped", "suppressed")):
                skipped += 1
            else:
                passed += 1
    return passed, failed, skipped


def main(argv):
    line_mode = argv and argv[0] == "--line"
    if line_mode:
        argv = argv[1:]
        extra = int(argv[-1])
        argv = argv[:-1]
    total = [0, 0, 0]
    for path in argv:
        try:
            p, f, s = counts(path)
        except (OSError, ET.ParseError):
            continue
        total = [total[0] + p, total[1] + f, total[2] + s]
        if not line_mode:
            name = path.rsplit("/", 1)[-1][:-4]
            print(f"{name}: {p} passed, {f} failed, {s} skipped")
    if line_mode:
        print(f"Summary: {total[0]} passed, {total[1] + extra} failed, {total[2]} skipped")
        return 0
    return 1 if total[1] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
