#!/usr/bin/env python3
"""Checks of a built Windows DLL, read with mingw-w64's objdump -p.

    pe_check.py --objdump OBJDUMP imports --allowed LIST DLL
        every function the DLL imports is in LIST under its DLL's name:
        a checked-in list of what Windows 7 has, so that a call of a later
        Windows (GetSystemTimePreciseAsFileTime, Windows 8) is caught here
        and not on a station PC;
    pe_check.py --objdump OBJDUMP def --def DEF DLL
        the .def file names exactly the functions the DLL exports.

LIST: a line "[NAME.dll]" starts the functions of that DLL, one a line; '#'
starts a comment. DLL names compare without regard to case.
"""
import argparse
import re
import subprocess
import sys
from typing import Dict, Set


def objdump(tool: str, dll: str) -> str:
    return subprocess.run([tool, "-p", dll], check=True, capture_output=True, text=True).stdout


def imports(table: str) -> Dict[str, Set[str]]:
    """DLL name (lower case) -> the functions imported from it."""
    result: Dict[str, Set[str]] = {}
    current = None
    in_names = False
    for line in table.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            current = named.group(1).lower()
            result.setdefault(current, set())
            in_names = False
            continue
        if current is None:
            continue
        if re.match(r"\s*vma:\s+Hint/Ord\s+Member-Name", line):
            in_names = True
            continue
        if in_names:
            row = re.match(r"\s*[0-9a-fA-F]+\s+(\d+)\s+(\S+)", line)
            if row:
                result[current].add(row.group(2))
            elif not line.strip():
                in_names = False
                current = None
    return result


def exports(table: str) -> Set[str]:
    names = set()
    on = False
    for line in table.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            on = True
            continue
        if on:
            if not line.strip():
                break
            names.add(line.split()[-1])
    return names


def allowed_list(path: str) -> Dict[str, Set[str]]:
    result: Dict[str, Set[str]] = {}
    current = None
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        header = re.fullmatch(r"\[(\S+)\]", line)
        if header:
            current = header.group(1).lower()
            result.setdefault(current, set())
        elif current is None:
            raise SystemExit(f"{path}: a function before the first [DLL] line: {line}")
        else:
            result[current].add(line)
    return result


def check_imports(tool: str, dll: str, allowed_path: str) -> int:
    found = imports(objdump(tool, dll))
    count = sum(len(names) for names in found.values())
    if count == 0:
        print(f"no imports read from {dll}: objdump's format not understood")
        return 1
    allowed = allowed_list(allowed_path)
    bad = []
    for name, functions in sorted(found.items()):
        if name not in allowed:
            bad.append(f"{name}: the whole DLL ({', '.join(sorted(functions))})")
            continue
        for function in sorted(functions - allowed[name]):
            bad.append(f"{name}: {function}")
    if bad:
        print(f"{dll} imports what is not on the list of Windows 7 ({allowed_path}):")
        for line in bad:
            print(f"  {line}")
        print("Look such a function up at run time (GetProcAddress), or, if Windows 7 has it, add it to the list.")
        return 1
    print(f"imports on Windows 7: {count} functions from {len(found)} DLLs ({', '.join(sorted(found))})")
    return 0


def check_def(tool: str, dll: str, def_path: str) -> int:
    exported = exports(objdump(tool, dll))
    lines = [l.split(";", 1)[0].strip() for l in open(def_path, encoding="utf-8")]
    if not lines or not re.fullmatch(r"LIBRARY\s+libslu\.dll", lines[0]) or "EXPORTS" not in lines:
        print(f"{def_path}: not LIBRARY libslu.dll followed by EXPORTS")
        return 1
    named = {l for l in lines[lines.index("EXPORTS") + 1:] if l}
    if not exported:
        print(f"no export table read from {dll}")
        return 1
    if named != exported:
        print(f"{def_path} and the exports of {dll} differ:")
        for name in sorted(named - exported):
            print(f"  only in the .def: {name}")
        for name in sorted(exported - named):
            print(f"  only exported: {name}")
        return 1
    print(f"the .def names exactly the {len(named)} exports")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("imports")
    p.add_argument("--allowed", required=True)
    p.add_argument("dll")
    p = sub.add_parser("def")
    p.add_argument("--def", dest="def_file", required=True)
    p.add_argument("dll")
    args = parser.parse_args()
    if args.command == "imports":
        return check_imports(args.objdump, args.dll, args.allowed)
    return check_def(args.objdump, args.dll, args.def_file)


if __name__ == "__main__":
    sys.exit(main())
