"""The package's version is the library's, as the C header states it."""
import pathlib
import re

import slu

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "slu" / "slu.h"


def header_version() -> str:
    text = HEADER.read_text()
    parts = [re.search(rf"#define SLU_VERSION_{p} +(\d+)", text).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


def test_the_package_carries_the_libraries_version():
    assert slu.__version__ == header_version()
    assert slu.library_version() == header_version()
