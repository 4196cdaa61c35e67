#!/usr/bin/env python3
"""Builds the slu wheel with the shared library inside, offline.

    python3 python/build_wheel.py --library build/src/libslu.so.1 --out DIR
    python3 python/build_wheel.py --library build-windows/bin/libslu.dll --out DIR     (win_amd64)
    python3 python/build_wheel.py --library build-windows32/bin/libslu.dll --out DIR   (win32)

The package sources are staged in a temporary directory with the library
copied in under the name the package loads it by (slu/libslu.so.1, or
slu/libslu.dll for a Windows DLL, without its debug information), and pip
builds the wheel there with the interpreter's own setuptools and wheel (no
build isolation, no index). A DLL's wheel is tagged for the Windows the DLL
was built for, win_amd64 or win32, read from its PE header, so that it can
be built on any machine. Prints the wheel's path.
"""
import argparse
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Optional

HERE = Path(__file__).resolve().parent
LIBRARY_NAME = "libslu.so.1"
DLL_NAME = "libslu.dll"

# The machine field of a PE file header, and the wheel's platform tag.
PE_PLATFORMS = {0x8664: "win_amd64", 0x014C: "win32"}


def dll_platform(path: Path) -> Optional[str]:
    """win_amd64 or win32 for a Windows DLL; None for any other file."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if len(head) < 0x40 or head[:2] != b"MZ":
        return None
    offset = struct.unpack_from("<I", head, 0x3C)[0]
    if offset + 6 > len(head) or head[offset:offset + 4] != b"PE\0\0":
        return None
    machine = struct.unpack_from("<H", head, offset + 4)[0]
    if machine not in PE_PLATFORMS:
        raise SystemExit(f"{path}: a DLL for machine 0x{machine:04x}, for which there is no wheel tag")
    return PE_PLATFORMS[machine]


def strip_debug(copy: Path, platform: Optional[str]) -> None:
    """The debug information stays with the build tree."""
    if platform is None:
        tool = shutil.which("strip")
    else:
        triplet = "x86_64-w64-mingw32" if platform == "win_amd64" else "i686-w64-mingw32"
        tool = shutil.which(f"{triplet}-strip")
    if tool:
        subprocess.run([tool, "--strip-debug", str(copy)], check=True)


def build(library: Path, out: Path) -> Path:
    out.mkdir(parents=True, exist_ok=True)
    platform = dll_platform(library)
    with tempfile.TemporaryDirectory(prefix="slu-wheel-") as tmp:
        stage = Path(tmp) / "slu-src"
        stage.mkdir()
        for name in ("pyproject.toml", "setup.py"):
            shutil.copy2(HERE / name, stage / name)
        # setuptools puts LICENSE* into the wheel's metadata by default.
        shutil.copy2(HERE.parent / "LICENSE", stage / "LICENSE")
        shutil.copytree(HERE / "slu", stage / "slu", ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dll"))
        copy = stage / "slu" / (LIBRARY_NAME if platform is None else DLL_NAME)
        shutil.copy(library, copy)
        strip_debug(copy, platform)
        if platform is not None:
            # The DLL is package data by the manifest (setuptools includes
            # the package's files that it lists), and the wheel is tagged
            # for the DLL's Windows rather than for this machine.
            (stage / "MANIFEST.in").write_text(f"include slu/{DLL_NAME}\n")
            (stage / "setup.cfg").write_text(f"[bdist_wheel]\nplat_name = {platform}\n")
        before = set(out.glob("*.whl"))
        subprocess.run(
            [sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
             "--disable-pip-version-check", "--quiet", "--wheel-dir", str(out), str(stage)],
            check=True,
        )
    wheels = sorted(set(out.glob("slu-*.whl")) - before) or sorted(out.glob("slu-*.whl"))
    if not wheels:
        raise SystemExit(f"no wheel appeared in {out}")
    return max(wheels, key=lambda p: p.stat().st_mtime)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", type=Path, required=True, help="the built libslu.so.1 or libslu.dll")
    parser.add_argument("--out", type=Path, required=True, help="directory for the wheel")
    args = parser.parse_args()
    print(build(args.library.resolve(), args.out.resolve()))


if __name__ == "__main__":
    main()
