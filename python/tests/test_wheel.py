"""The wheel, built offline with the library inside, installed into a fresh
venv: it imports, finds its own copy of libslu, runs the README's example on
the simulated chassis and brings its pytest plugin along."""
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from conftest import SOURCE_ROOT

PYTHON_DIR = SOURCE_ROOT / "python"


def clean_env():
    """No path into the source tree and no library override."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "SLU_LIBRARY", "SLU_BACKEND", "SLU_TRACE")}
    env["PIP_NO_INDEX"] = "1"
    return env


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, env=clean_env(), **kwargs)
    assert result.returncode == 0, f"{args}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    return result.stdout


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    library = os.path.realpath(os.environ["SLU_LIBRARY"])
    out = tmp_path_factory.mktemp("dist")
    printed = run([sys.executable, str(PYTHON_DIR / "build_wheel.py"), "--library", library, "--out", str(out)])
    return Path(printed.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def venv(wheel, tmp_path_factory):
    # Debian's pytest comes from the system's site packages; slu only from the wheel.
    where = tmp_path_factory.mktemp("venv") / "env"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(where)])
    python = where / "bin" / "python"
    run([str(python), "-m", "pip", "install", "--no-index", "--disable-pip-version-check", "--quiet", str(wheel)])
    return python


def readme_example():
    """The example of the README's Python section and the output it shows:
    its first two indented blocks."""
    text = (SOURCE_ROOT / "README.md").read_text()
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"(?:^(?: {4}.*|)\n)+", section, re.M)
    blocks = [b for b in blocks if b.strip()]
    code, output = ("\n".join(line[4:] for line in b.strip("\n").splitlines()) + "\n" for b in blocks[:2])
    return code, output


def test_the_wheel_carries_the_library_the_types_and_the_plugin(wheel):
    assert re.fullmatch(r"slu-[\d.]+-py3-none-(?!any)\w+\.whl", wheel.name), wheel.name
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        entry_points = archive.read(next(n for n in names if n.endswith(".dist-info/entry_points.txt"))).decode()
    assert {"slu/libslu.so.1", "slu/py.typed", "slu/pytest_plugin.py"} <= set(names)
    assert "[pytest11]\nslu = slu.pytest_plugin" in entry_points


def test_the_installed_package_loads_its_own_library(venv, tmp_path):
    printed = run([str(venv), "-c", "import slu; print(slu.__file__); print(slu.library_path())"], cwd=tmp_path)
    module, library = printed.splitlines()
    assert Path(library) == Path(module).parent / "libslu.so.1"
    assert str(venv.parent.parent) in module, "imported from the venv, not the source tree"


def test_the_readme_example_runs_as_written(venv, tmp_path):
    code, output = readme_example()
    script = tmp_path / "example.py"
    script.write_text(code)
    assert run([str(venv), str(script)], cwd=tmp_path) == output


def test_the_installed_plugin_runs_station_tests_on_the_simulator(venv, tmp_path):
    (tmp_path / "test_station.py").write_text(
        "def test_power(slu_unit):\n"
        "    slu_unit.load(2).power(16, True)\n"
        "    assert slu_unit.load(2).power_state(16)\n"
    )
    printed = run([str(venv), "-m", "pytest", "-q", "-p", "no:cacheprovider", "--slu-backend=sim"], cwd=tmp_path)
    assert "1 passed" in printed
