"""check_test_run.py, the check that a Windows test run really ran its
tests, on made-up runs: one as it should be, and the ways a run looks when a
wine could not run the programs (a 32-bit .exe under a 64-bit-only wine
ends at once with status 0 and no output)."""
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHECK = HERE / "check_test_run.py"
MARKERS = HERE / "markers.txt"

GTEST_OUTPUT = (
    "Running main() from gtest_main.cc\n"
    "[==========] Running 1 test from 1 test suite.\n"
    "[ RUN      ] Suite.Case\n"
    "[       OK ] Suite.Case (0 ms)\n"
    "[==========] 1 test from 1 test suite ran. (0 ms total)\n"
    "[  PASSED  ] 1 test.\n"
)
GTEST_SKIP_OUTPUT = GTEST_OUTPUT.replace("[       OK ]", "[  SKIPPED ]").replace(
    "[  PASSED  ] 1 test.", "[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:"
)


def junit(cases):
    rows = []
    for name, status, out in cases:
        skipped = "<skipped/>" if status == "notrun" else ""
        text = out.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        rows.append(f'<testcase name="{name}" classname="{name}" time="0" status="{status}">{skipped}'
                    f"<system-out>{text}</system-out></testcase>")
    return f'<?xml version="1.0"?><testsuite tests="{len(cases)}">{"".join(rows)}</testsuite>'


def make_build(tmp_path, discovered, cases):
    build = tmp_path / "build-windows"
    (build / "tests").mkdir(parents=True)
    (build / "CTestTestfile.cmake").write_text('subdirs("tests")\n')
    testfile = ""
    for program, count in discovered.items():
        include = build / "tests" / f"{program}[1]_include.cmake"
        include.write_text(f"include({program}[1]_tests.cmake)\n")
        testfile += f'include("{include}")\n'
        (build / "tests" / "CTestTestfile.cmake").write_text(testfile)
        if count is None:
            continue
        lines = "".join(f"add_test([=[Suite.Case{i}]=] {program}.exe)\n" for i in range(count))
        (build / "tests" / f"{program}[1]_tests.cmake").write_text(lines)
    (build / "junit.xml").write_text(junit(cases))
    return build


def run_check(build, *extra):
    result = subprocess.run(
        [sys.executable, str(CHECK), "--build", str(build), "--junit", str(build / "junit.xml"),
         "--markers", str(MARKERS), *extra],
        capture_output=True, text=True,
    )
    return result.returncode, result.stdout + result.stderr


def test_a_run_whose_programs_ran_passes_and_writes_its_list(tmp_path):
    build = make_build(tmp_path, {"slu_tests": 2}, [
        ("Suite.Case0", "run", GTEST_OUTPUT),
        ("Suite.Case1", "notrun", GTEST_SKIP_OUTPUT),
        ("HeaderCompilesAsCAndLinksShared", "run", "header_c_check: every check passed\n"),
    ])
    code, out = run_check(build, "--write-list", str(tmp_path / "list.txt"))
    assert code == 0, out
    assert "3 tests ran (1 of them skipped by GoogleTest)" in out
    assert (tmp_path / "list.txt").read_text() == "HeaderCompilesAsCAndLinksShared\nSuite.Case0\nSuite.Case1\n"


def test_programs_that_printed_nothing_fail_the_run(tmp_path):
    # What a 64-bit-only wine makes of a 32-bit build: discovery found no
    # test in the GoogleTest program, the other programs "passed" silently.
    build = make_build(tmp_path, {"slu_tests": 0, "slu_cli_tests": None}, [
        ("HeaderCompilesAsCAndLinksShared", "run", ""),
        ("SomeNewProgram", "run", ""),
    ])
    code, out = run_check(build)
    assert code == 1
    assert "slu_tests[1]_tests.cmake: test discovery found no test: the program did not run" in out
    assert "slu_cli_tests[1]_tests.cmake: missing: test discovery did not run the program" in out
    assert "HeaderCompilesAsCAndLinksShared: its marker line" in out
    assert "SomeNewProgram: printed no marker line" in out


def test_a_googletest_run_without_its_closing_line_fails(tmp_path):
    cut = GTEST_OUTPUT.split("[  PASSED  ]")[0]
    build = make_build(tmp_path, {"slu_tests": 1}, [("Suite.Case0", "run", cut),
                                                    ("Suite.Case1", "notrun", "")])
    code, out = run_check(build)
    assert code == 1
    assert "Suite.Case0: GoogleTest's closing line is not in its output" in out
    assert "Suite.Case1: did not run" in out


def test_the_32_bit_run_must_run_the_tests_of_the_64_bit_one(tmp_path):
    build = make_build(tmp_path, {"slu_tests": 1}, [("Suite.Case0", "run", GTEST_OUTPUT)])
    other = tmp_path / "64.txt"
    other.write_text("Suite.Case0\nSuite.Case1\n")
    code, out = run_check(build, "--same-tests-as", str(other))
    assert code == 1
    assert "Suite.Case1: ran in" in out and "but not here" in out
