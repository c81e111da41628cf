"""The language's manual page, mensurex-expr(7): it lists every built-in of
the engine's table, every operator character, and each of its examples
prints what the page says it prints."""

import os
import re
import shlex
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
MAN_DIR = Path(os.environ.get("MENSUREX_MAN_DIR", REPO / "build" / "man"))
TOOL = os.environ.get("MENSUREX_EXPR", str(REPO / "build" / "mensurex-expr"))
SOURCE = REPO / "doc" / "mensurex-expr.7.md"


def rendered(page, section):
    path = MAN_DIR / f"{page}.{section}.gz"
    assert path.is_file(), f"{path} is not built"
    run = subprocess.run(["man", "-E", "ascii", "-l", str(path)], capture_output=True, text=True,
                         env={**os.environ, "MANWIDTH": "400"}, timeout=60, check=True)
    return re.sub(r"[ \t]+", " ", re.sub(r".\x08", "", run.stdout))


def section(text, name):
    match = re.search(rf"^{name}\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.MULTILINE | re.DOTALL)
    assert match, f"no section {name}"
    return match.group(1)


def builtin_table():
    """The keywords, operator characters and comparison operators of
    src/expr/builtins.cpp's table."""
    source = (REPO / "src" / "expr" / "builtins.cpp").read_text()
    table = source[source.index("BUILTINS[] = {"):]
    table = table[:table.index("};")]
    keywords = set()
    for words in re.findall(r'named\(OP_\w+, "\w+", \{([^}]*)\}', table):
        keywords |= set(re.findall(r'"(\w+)"', words))
    symbols = set(re.findall(r"'(.)'", table))
    relations = set(re.findall(r'relation\(OP_\w+, "\w+", "([^"]+)"', table))
    return keywords, symbols, relations


def test_page_lists_every_builtin_and_operator():
    keywords, symbols, relations = builtin_table()
    assert {"sqrt", "log", "ln", "atan", "arctg", "tg", "log10", "min", "if"} <= keywords and len(keywords) >= 23
    assert {",", "+", "-", "*", "/", "^", "#", "E"} == symbols
    assert {"<", "<=", ">", ">=", "==", "!="} == relations
    page = rendered("mensurex-expr", 7)
    functions = section(page, "FUNCTIONS")
    for keyword in keywords:
        assert re.search(rf"(?<![a-z]){keyword}(?![a-z0-9])", functions), f"{keyword!r} is not in FUNCTIONS"
    operators = section(page, "OPERATORS")
    for symbol in symbols | relations:
        assert f"a {symbol} b" in operators, f"the operator {symbol!r} is not in OPERATORS"


def examples():
    """Each "$ mensurex-expr ..." line of the page with the lines after it."""
    found = []
    for block in re.findall(r"^```\n(.*?)^```", SOURCE.read_text(), re.MULTILINE | re.DOTALL):
        for command in re.split(r"^(?=\$ )", block, flags=re.MULTILINE):
            if command.strip():
                first, _, printed = command.partition("\n")
                found.append((first, printed))
    return found


def test_every_example_prints_what_the_page_says():
    found = examples()
    assert len(found) >= 20
    for command, printed in found:
        words = shlex.split(command)
        assert words[:2] == ["$", "mensurex-expr"], command
        run = subprocess.run([TOOL] + words[2:], capture_output=True, text=True, timeout=30)
        assert run.stdout == printed, f"{command}: printed {run.stdout!r}, the page says {printed!r}"


def test_quick_answers_and_the_misreadings_are_there():
    page = rendered("mensurex-expr", 7)
    answers = section(page, "QUICK ANSWERS")
    for text in ("log10(x)", "x^2", "3#x", "1.5E3", "min(max(x, 0), 250)"):
        assert text in answers, text
    splitting = section(page, "JUXTAPOSITION AND HOW NAMES ARE SPLIT")
    for text in ("log2(x)+5", "x2", "2,5*x", "3.x"):
        assert text in splitting, text
    assert "x/0" in section(page, "THE ERROR VALUE")
    conditionals = section(page, "COMPARISONS AND CONDITIONALS")
    for text in ("if(c, a, b)", "group from the left", "branch taken", "x<#4"):
        assert text in conditionals, text
    conversions = section(page, "COMMON CONVERSIONS").lower()
    for name in ("base-10 logarithm", "polynomial", "offset and gain", "millimetre", "logarithmic",
                 "thermocouple", "two segments", "clamped set-point", "rounded integer"):
        assert name.lower() in conversions, name


def test_the_table_of_conversions_round_trips():
    """Each row of the table of piecewise, clamped and rounded conversions:
    its write expression undoes its read expression, as check shows."""
    source = SOURCE.read_text()
    cells = re.findall(r"^\| [^|]* \| (read|write) \| `([^`]+)` \|$", source, re.MULTILINE)
    assert [direction for direction, _ in cells] == ["read", "write"] * 3, cells
    rows = [(cells[i][1], cells[i + 1][1]) for i in range(0, len(cells), 2)]
    ranges = [("1", "45"), ("0", "250"), ("-5000", "5000")]
    for (read, write), (low, high) in zip(rows, ranges):
        run = subprocess.run([TOOL, "check", read, write, "x", "--from", low, "--to", high], capture_output=True,
                             text=True, timeout=60)
        assert run.returncode == 0 and "within the tolerance" in run.stdout, (read, write, run.stdout, run.stderr)


def test_both_other_pages_refer_to_it():
    for page in ("mensurex-expr", "Mensurex"):
        assert "mensurex-expr(7)" in section(rendered(page, 1), "SEE ALSO"), page
