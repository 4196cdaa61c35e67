#!/usr/bin/env python3
"""Builds the slu wheel with the shared library inside, offline.

    python3 python/build_wheel.py --library build/src/libslu.so.1 --out DIR

The package sources are staged in a temporary directory with the library
copied in as slu/libslu.so.1 (without its debug information), and pip builds the wheel there with the
interpreter's own setuptools and wheel (no build isolation, no index).
Prints the wheel's path.
"""
import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
LIBRARY_NAME = "libslu.so.1"


def build(library: Path, out: Path) -> Path:
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="slu-wheel-") as tmp:
        stage = Path(tmp) / "slu-src"
        stage.mkdir()
        for name in ("pyproject.toml", "setup.py"):
            shutil.copy2(HERE / name, stage / name)
        shutil.copytree(HERE / "slu", stage / "slu", ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
        copy = stage / "slu" / LIBRARY_NAME
        shutil.copy(library, copy)
        # The debug information stays with the build tree.
        strip = shutil.which("strip")
        if strip:
            subprocess.run([strip, "--strip-debug", str(copy)], check=True)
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
    parser.add_argument("--library", type=Path, required=True, help="the built libslu.so.1")
    parser.add_argument("--out", type=Path, required=True, help="directory for the wheel")
    args = parser.parse_args()
    print(build(args.library.resolve(), args.out.resolve()))


if __name__ == "__main__":
    main()
