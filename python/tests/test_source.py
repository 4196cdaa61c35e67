"""The package knows no model: what it says about a unit and its cards comes
from the library. Its code and comments name none of the models of the
default simulated chassis (read from the library's own slot information);
only docstrings may quote one as an example.

Model codes, card IDs and slot counts are numbers that any code holds
(1, 2, 21 ...), so they are left to review rather than looked for here."""
import ast
import io
import re
import tokenize
from pathlib import Path
from typing import List, Set, Tuple

import slu

PACKAGE = Path(slu.__file__).resolve().parent


def default_chassis_models() -> Set[str]:
    with slu.open(0) as unit:
        texts = [unit.capabilities.model_text] + [info.description for info in unit.slots()]
    return {word for text in texts for word in re.findall(r"\b[A-Z]+\d+[A-Z]*\b", text)}


def docstring_lines(source: str) -> Set[int]:
    """The lines of the string statements: docstrings, and strings that stand
    for one."""
    lines: Set[int] = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant) and isinstance(node.value.value, str):
            lines.update(range(node.lineno, (node.end_lineno or node.lineno) + 1))
    return lines


def code_and_comments(path: Path) -> List[Tuple[int, str]]:
    """Each token of the file but its docstrings, with its line."""
    source = path.read_text()
    skip = docstring_lines(source)
    return [
        (token.start[0], token.string)
        for token in tokenize.generate_tokens(io.StringIO(source).readline)
        if not (token.type == tokenize.STRING and token.start[0] in skip)
    ]


def test_the_default_chassis_has_models_to_look_for():
    models = default_chassis_models()
    assert len(models) >= 10, models
    assert "R1900A" in models, "the unit's model too"


def test_no_model_is_named_outside_the_docstrings():
    models = default_chassis_models()
    pattern = re.compile("|".join(re.escape(model) for model in sorted(models)), re.IGNORECASE)
    found = [
        f"{path.name}:{line}: {text.strip()}"
        for path in sorted(PACKAGE.glob("*.py"))
        for line, text in code_and_comments(path)
        if pattern.search(text)
    ]
    assert found == []


def test_a_model_in_code_or_a_comment_would_be_found(tmp_path):
    # The check above looks where a model would be written.
    source = tmp_path / "sample.py"
    source.write_text('"""Quotes the R2401A as an example."""\n'
                      'CHANNELS = {"r2401a": 8}  # the M5521A too\n'
                      'def f():\n    """An R4610A here is fine."""\n    return "W3302"\n')
    texts = [text for _, text in code_and_comments(source)]
    hits = [text for text in texts if re.search(r"R2401A|M5521A|R4610A|W3302", text, re.IGNORECASE)]
    assert hits == ['"r2401a"', "# the M5521A too", '"W3302"']
