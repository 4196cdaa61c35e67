"""Finding the library: SLU_LIBRARY, the package's copy, the build tree, the
system's search, in that order; when none loads, every place and why."""
import ctypes.util
import os
import re

import pytest

import slu
from slu import _library


@pytest.fixture
def real_library():
    return os.path.realpath(slu.library_path())


@pytest.fixture
def places(tmp_path):
    """Empty package and build-tree directories, and a text file that is not
    a library."""
    package = tmp_path / "package"
    build = tmp_path / "build"
    package.mkdir()
    build.mkdir()
    not_a_library = tmp_path / "notes.txt"
    not_a_library.write_text("not a library\n")
    return package, build, not_a_library


def put_library(directory, real):
    (directory / slu.LIBRARY_NAME).symlink_to(real)
    return str(directory / slu.LIBRARY_NAME)


def test_each_place_wins_over_those_after_it(places, real_library):
    package, build, not_a_library = places
    build_copy = put_library(build, real_library)
    cases = [
        # environment, whether the package has a copy, the place expected
        ({"SLU_LIBRARY": real_library}, True, real_library),
        ({}, True, str(package / slu.LIBRARY_NAME)),
        ({"SLU_LIBRARY": str(not_a_library)}, False, build_copy),
        ({}, False, build_copy),
    ]
    for environ, package_copy, expected in cases:
        target = package / slu.LIBRARY_NAME
        if package_copy and not target.exists():
            put_library(package, real_library)
        if not package_copy and target.exists():
            target.unlink()
        lib = _library.load_first(_library.candidates(environ, package, build, "libslu-none.so.1"))
        assert lib.path == expected, (environ, package_copy)
        assert lib.version() == slu.library_version()


def test_the_system_search_comes_last(places, real_library):
    package, build, _ = places
    # A name the dynamic loader resolves stands in for an installed libslu.
    lib = _library.load_first(_library.candidates({}, package, build, real_library))
    assert lib.path == real_library


def test_when_nothing_loads_every_place_is_named_with_its_reason(places):
    package, build, not_a_library = places
    (build / slu.LIBRARY_NAME).write_text("truncated\n")
    with pytest.raises(slu.LibraryNotFoundError) as caught:
        _library.load_first(
            _library.candidates({"SLU_LIBRARY": str(not_a_library)}, package, build, "libslu-none.so.1")
        )
    message = str(caught.value)
    lines = message.splitlines()
    assert lines[0] == "libslu could not be loaded; tried, in order:"
    assert len(lines) == 5, message
    assert re.match(rf"  SLU_LIBRARY={re.escape(str(not_a_library))}: .*{re.escape(str(not_a_library))}", lines[1])
    assert lines[2] == f"  the package's copy {package / slu.LIBRARY_NAME}: no such file"
    assert re.match(rf"  the build tree {re.escape(str(build / slu.LIBRARY_NAME))}: .+", lines[3])
    assert "no such file" not in lines[3], "the file exists but does not load"
    assert re.match(r"  the system's search for libslu-none\.so\.1: .*libslu-none\.so\.1", lines[4])
    assert [place for place, _ in caught.value.tried][0] == f"SLU_LIBRARY={not_a_library}"


def test_unset_environment_and_a_library_that_is_not_libslu_are_reported(places):
    package, build, _ = places
    libc = ctypes.util.find_library("c")
    assert libc, "the C library has a name"
    with pytest.raises(slu.LibraryNotFoundError) as caught:
        _library.load_first(_library.candidates({}, package, build, libc))
    reasons = dict(caught.value.tried)
    assert reasons["SLU_LIBRARY"] == "not set"
    assert reasons[f"the system's search for {libc}"] == "loads, but is not libslu (no SLUVersion)"
