"""The Windows wheels: build_wheel.py given the DLL of this build makes a
win_amd64 (64-bit) or win32 (32-bit) wheel that carries the DLL under the
name the package loads it by on Windows, byte for byte as built, and the
package's own Python files; and the package looks for libslu.dll, first in
the wheel's copy, then in the Windows build tree of its width.

Run by CTest in the Windows builds: SLU_WINDOWS_DLL names the built DLL,
SLU_WINDOWS_POINTER_SIZE its pointer size (8 or 4)."""
import base64
import hashlib
import os
import re
import struct
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = ROOT / "python"
DLL = Path(os.environ["SLU_WINDOWS_DLL"])
POINTER_SIZE = int(os.environ["SLU_WINDOWS_POINTER_SIZE"])
PLATFORM = "win_amd64" if POINTER_SIZE == 8 else "win32"
MACHINE = 0x8664 if POINTER_SIZE == 8 else 0x014C


def pe_machine(data: bytes) -> int:
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[offset:offset + 4] == b"PE\0\0"
    return struct.unpack_from("<H", data, offset + 4)[0]


def objdump(*args):
    tool = os.environ["SLU_WINDOWS_OBJDUMP"]
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def sections(dll: Path):
    """(name, size) of each section but the debug ones."""
    rows = re.findall(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s", objdump("-h", str(dll)), re.M)
    return [(name, size) for name, size in rows if not name.startswith(".debug")]


def exports(dll: Path):
    table = objdump("-p", str(dll)).split("[Ordinal/Name Pointer] Table", 1)[1]
    return sorted(line.split()[-1] for line in table.strip("\n").split("\n\n", 1)[0].splitlines())


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("dist")
    env = {k: v for k, v in os.environ.items() if k not in ("SLU_LIBRARY",)}
    env["PIP_NO_INDEX"] = "1"
    result = subprocess.run(
        [sys.executable, str(PYTHON_DIR / "build_wheel.py"), "--library", str(DLL), "--out", str(out)],
        capture_output=True, text=True, env=env,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return Path(result.stdout.strip().splitlines()[-1])


def test_the_wheel_is_tagged_for_the_dlls_windows(wheel):
    assert re.fullmatch(rf"slu-[\d.]+-py3-none-{PLATFORM}\.whl", wheel.name), wheel.name
    with zipfile.ZipFile(wheel) as archive:
        info = archive.read(next(n for n in archive.namelist() if n.endswith(".dist-info/WHEEL"))).decode()
    assert f"Tag: py3-none-{PLATFORM}" in info.splitlines()


def test_the_wheel_carries_the_dll_as_built_and_no_linux_library(wheel):
    from slu import _library

    dll_name = _library.library_name("win32")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        carried = archive.read(f"slu/{dll_name}")
        record = archive.read(next(n for n in names if n.endswith(".dist-info/RECORD"))).decode()
    assert dll_name == "libslu.dll"
    assert not any(n.endswith(".so") or ".so." in n for n in names), names
    assert {"slu/__init__.py", "slu/_library.py", "slu/py.typed", "slu/pytest_plugin.py"} <= set(names)
    assert carried[:2] == b"MZ" and pe_machine(carried) == MACHINE
    # The DLL as built, only without its debug information: the same
    # sections apart from .debug*, and the same exports.
    copy = DLL.parent / "wheel_copy_of_libslu.dll.tmp"
    copy.write_bytes(carried)
    try:
        assert sections(copy) == sections(DLL)
        assert exports(copy) == exports(DLL) and "InitSLU" in exports(DLL)
    finally:
        copy.unlink()
    digest = base64.urlsafe_b64encode(hashlib.sha256(carried).digest()).rstrip(b"=").decode()
    assert f"slu/{dll_name},sha256={digest},{len(carried)}" in record.splitlines()


def test_the_package_finds_libslu_dll_in_its_copy_then_in_the_windows_build_tree(tmp_path):
    from slu import _library

    assert _library.build_tree_dir(ROOT, "win32", 8) == ROOT / "build-windows" / "bin"
    assert _library.build_tree_dir(ROOT, "win32", 4) == ROOT / "build-windows32" / "bin"
    assert _library.build_tree_dir(ROOT, "linux", 8) == ROOT / "build" / "src"
    # This build's DLL is where the package looks for one of its width.
    assert (_library.build_tree_dir(ROOT, "win32", POINTER_SIZE) / "libslu.dll").resolve() == DLL.resolve()
    assert _library.library_name("linux") == "libslu.so.1"
