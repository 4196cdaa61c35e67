"""The package as a typed API: mypy --strict takes the package and the
README's own examples and refuses what the package refuses (a state that is
not a bool); the namespace is __all__; help() documents the unit's views."""
import importlib.util
import os
import pydoc
import re
import subprocess
import sys
from pathlib import Path

import pytest

import slu

from conftest import SOURCE_ROOT

PACKAGE_PARENT = Path(slu.__file__).resolve().parent.parent

needs_mypy = pytest.mark.skipif(
    importlib.util.find_spec("mypy") is None,
    reason=f"mypy is not installed for {sys.executable} (Debian: python3-mypy): the package's types are not checked",
)

# Examples the README's Python section gives in its text, each called on the
# object the text names.
INLINE_EXAMPLES = {
    'switches({1: True, 2: True})': "load",
    'relays([("aux", 1, True), ("abus2-row", 5, True)])': "unit.pin(8)",
    'set_many({1: True, 5: True})': 'unit.card(1).bank("switch")',
}


def readme_python_section() -> str:
    text = (SOURCE_ROOT / "README.md").read_text()
    section = re.search(r"^## Python\n(.*?)^## ", text, re.S | re.M)
    assert section, "README.md has a Python section"
    return section.group(1)


def readme_program() -> str:
    """The README's example program, then its inline examples on the unit it
    opened."""
    section = readme_python_section()
    block = re.search(r"\n\n((?:    .*\n|\n)*?    import slu\n(?:    .*\n|\n)*?)\S", section)
    assert block, "the Python section opens with an example program"
    program = "\n".join(line[4:] for line in block.group(1).splitlines()).strip() + "\n"
    assert "slu.open(" in program and "load = unit.load(1)" in program, program
    lines = []
    for call, on in INLINE_EXAMPLES.items():
        assert f"`{call}`" in section.replace("\n", " ") or call in section, f"the README gives {call}"
        lines.append(f"    print({on}.{call})")
    return program + '\nwith slu.open(0, backend="sim") as unit:\n    load = unit.load(1)\n' + "\n".join(lines) + "\n"


def mypy(tmp_path, *targets):
    env = dict(os.environ, MYPYPATH=str(PACKAGE_PARENT))
    command = [sys.executable, "-m", "mypy", "--strict", "--no-color-output", "--cache-dir", str(tmp_path / "cache"),
               *targets]
    return subprocess.run(command, env=env, cwd=tmp_path, capture_output=True, text=True, check=False)


def test_the_readme_program_runs_and_prints_what_the_readme_says(tmp_path, capsys):
    # The program as the README gives it, before its types are checked.
    section = readme_python_section()
    program = readme_program()
    exec(compile(program, "README.md", "exec"), {})  # noqa: S102
    printed = capsys.readouterr().out.splitlines()
    for line in printed[:4]:
        assert f"    {line}\n" in section, f"the README shows {line!r}"


@needs_mypy
def test_mypy_strict_takes_the_package_and_the_readme_examples(tmp_path):
    sample = tmp_path / "readme_examples.py"
    sample.write_text(readme_program())
    checked = mypy(tmp_path, str(PACKAGE_PARENT / "slu"), str(sample))
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert checked.stdout.startswith("Success:"), checked.stdout


@needs_mypy
def test_mypy_strict_refuses_a_state_that_is_not_a_bool(tmp_path):
    sample = tmp_path / "wrong_state.py"
    sample.write_text('import slu\n\nwith slu.open(0, backend="sim") as unit:\n'
                      '    unit.load(1).switch(3, "off")\n    unit.dac[1].volts = "17"\n')
    checked = mypy(tmp_path, str(sample))
    assert checked.returncode == 1, checked.stdout + checked.stderr
    assert 'wrong_state.py:4: error: Argument 2 to "switch" of "LoadCard" has incompatible type' in checked.stdout
    assert "wrong_state.py:5: error: Incompatible types in assignment" in checked.stdout


def test_the_namespace_is_what_all_names():
    loaded_by_pytest = {"pytest_plugin"}
    public = {name for name in dir(slu) if not name.startswith("_")} - loaded_by_pytest
    assert public == set(slu.__all__)
    assert not {"ctypes", "List", "Optional", "threading", "os"} & public
    for name in slu.__all__:
        assert getattr(slu, name) is not None, name
    names = {}
    exec("from slu import *", names)  # noqa: S102
    assert set(names) - {"__builtins__"} == set(slu.__all__)


def test_help_of_the_unit_documents_its_dac_view():
    text = pydoc.render_doc(slu.Unit, renderer=pydoc.plaintext)
    entry = re.search(r"\n \|  dac\n((?: \|      .*\n)+)", text)
    assert entry, "help(slu.Unit) lists dac"
    doc = " ".join(line.strip(" |") for line in entry.group(1).splitlines())
    assert "unit.dac[1].volts" in doc and "-16..16 V" in doc and "capabilities.dacs" in doc
    assert "volts" in pydoc.render_doc(slu.Dacs, renderer=pydoc.plaintext)
