#!/usr/bin/env python3
"""Checks that a CTest run of the Windows build really ran its tests.

A wine that cannot run a program (a 64-bit-only wine and a 32-bit .exe)
starts it and ends it at once with status 0 and no output: GoogleTest's
discovery then finds no test in it, and every other test passes without
having run. So, after CTest:

  - every program that GoogleTest's discovery ran must have listed tests
    (the build's NAME[N]_include.cmake and NAME[N]_tests.cmake files);
  - every test must have printed its program's marker line: GoogleTest's
    closing "[  PASSED  ] N test" line (or its skip line), or the line that
    markers.txt names for a program of our own;
  - with --same-tests-as, the run must have run exactly the tests of the
    other build's list (the 32-bit build those of the 64-bit one).

    check_test_run.py --build DIR --junit FILE --markers FILE [--write-list FILE] [--same-tests-as FILE]
"""
import argparse
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import List, Tuple

GTEST_RAN = re.compile(r"^\[==========\] Running \d+ tests? from", re.M)
GTEST_PASSED = re.compile(r"^\[  PASSED  \] [1-9]\d* tests?\.", re.M)
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] [1-9]\d* tests?", re.M)


def read_markers(path: Path) -> List[Tuple[re.Pattern, re.Pattern]]:
    rules = []
    for raw in path.read_text(encoding="utf-8").splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        name, _, marker = line.partition("\t")
        if not marker:
            raise SystemExit(f"{path}: a line without a tab between the test name and its marker: {raw}")
        rules.append((re.compile(name.strip()), re.compile(marker.strip(), re.M)))
    return rules


def discovered_counts(build: Path) -> List[Tuple[Path, int]]:
    """For each program that gtest_discover_tests registered (its
    NAME[N]_include.cmake, written when CMake configures and included by the
    CTestTestfile.cmake files that CTest reads), the tests its
    discovery found (NAME[N]_tests.cmake, written when it ran the program);
    -1 when discovery never wrote that file."""
    includes = set()
    # The files CTest reads: the build's CTestTestfile.cmake and those of
    # the folders it names with subdirs().
    folders = [build]
    while folders:
        testfile = folders.pop() / "CTestTestfile.cmake"
        if not testfile.exists():
            continue
        text = testfile.read_text(encoding="utf-8", errors="replace")
        includes.update(Path(p) for p in re.findall(r'^include\("([^"]*\]_include\.cmake)"\)', text, re.M))
        folders.extend(testfile.parent / d for d in re.findall(r'^subdirs\("([^"]*)"\)', text, re.M))
    counts = []
    for include in sorted(includes):
        tests = include.with_name(include.name[: -len("_include.cmake")] + "_tests.cmake")
        if not tests.exists():
            counts.append((tests, -1))
            continue
        text = tests.read_text(encoding="utf-8", errors="replace")
        counts.append((tests, len(re.findall(r"^add_test\(", text, re.M))))
    return counts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--junit", type=Path, required=True)
    parser.add_argument("--markers", type=Path, required=True)
    parser.add_argument("--write-list", type=Path)
    parser.add_argument("--same-tests-as", type=Path)
    args = parser.parse_args()
    problems = []

    counts = discovered_counts(args.build)
    if not counts:
        problems.append(f"no GoogleTest discovery results under {args.build}")
    for tests, count in counts:
        if count == 0:
            problems.append(f"{tests.name}: test discovery found no test: the program did not run")
        elif count < 0:
            problems.append(f"{tests.name}: missing: test discovery did not run the program")

    rules = read_markers(args.markers)
    cases = ElementTree.parse(args.junit).getroot().iter("testcase")
    names = []
    skipped = 0
    for case in cases:
        name = case.get("name", "")
        names.append(name)
        out = "".join(e.text or "" for e in case.iter("system-out"))
        if case.get("status") == "notrun" or case.find("skipped") is not None:
            # A GoogleTest skip ran the program, which said why it skipped.
            if not GTEST_SKIPPED.search(out):
                problems.append(f"{name}: did not run")
            skipped += 1
            continue
        own = [marker for pattern, marker in rules if pattern.fullmatch(name)]
        if own:
            if not any(marker.search(out) for marker in own):
                problems.append(f"{name}: its marker line ({own[0].pattern}) is not in its output")
        elif GTEST_RAN.search(out):
            if not (GTEST_PASSED.search(out) or GTEST_SKIPPED.search(out)):
                problems.append(f"{name}: GoogleTest's closing line is not in its output")
        else:
            problems.append(f"{name}: printed no marker line (no GoogleTest output and none in {args.markers.name})")
    if not names:
        problems.append(f"{args.junit}: no test ran")

    if args.same_tests_as is not None:
        other = set(args.same_tests_as.read_text(encoding="utf-8").split("\n")) - {""}
        mine = set(names)
        for name in sorted(other - mine):
            problems.append(f"{name}: ran in {args.same_tests_as.parent.name} but not here")
        for name in sorted(mine - other):
            problems.append(f"{name}: ran here but not in {args.same_tests_as.parent.name}")

    if args.write_list is not None:
        args.write_list.write_text("".join(n + "\n" for n in sorted(names)), encoding="utf-8")
    if problems:
        print(f"{args.build.name}: the tests did not all really run:")
        for problem in problems:
            print(f"  {problem}")
        return 1
    discovered = sum(max(count, 0) for _, count in counts)
    print(f"{args.build.name}: {len(names)} tests ran ({skipped} of them skipped by GoogleTest), each with its "
          f"marker line; {discovered} found by discovery in {len(counts)} programs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
