"""The manual pages, rendered by man as a reader sees them.

mensurex-expr(1) must describe every verb and every option the tool's own
help names; Mensurex(1) every device property, FAULT status and refusal
reason that the server's sources define. A verb, option, property, status or
reason added without its documentation fails here.
"""

import os
import re
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
MAN_DIR = Path(os.environ.get("MENSUREX_MAN_DIR", REPO / "build" / "man"))
TOOL = os.environ.get("MENSUREX_EXPR", str(REPO / "build" / "mensurex-expr"))
VERSION = os.environ.get("MENSUREX_VERSION", "")


def rendered(page):
    path = MAN_DIR / f"{page}.1.gz"
    assert path.is_file(), f"{path} is not built"
    run = subprocess.run(["man", "-E", "ascii", "-l", str(path)], capture_output=True, text=True,
                         env={**os.environ, "MANWIDTH": "400"}, timeout=60, check=True)
    text = re.sub(r".\x08", "", run.stdout)
    # One blank between words, whatever justification put there.
    return re.sub(r"[ \t]+", " ", text)


def tool_help(*arguments):
    return subprocess.run([TOOL, *arguments, "--help"], capture_output=True, text=True, check=True,
                          timeout=30).stdout


def section(text, name):
    match = re.search(rf"^{name}\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.MULTILINE | re.DOTALL)
    assert match, f"no section {name}"
    return match.group(1)


def test_tool_page_has_every_verb_and_option():
    page = rendered("mensurex-expr")
    main_help = tool_help()
    verbs = re.findall(r"^  ([a-z]+) ", main_help, re.MULTILINE)
    assert "check" in verbs and "eval" in verbs
    verbs_section = section(page, "VERBS")
    options = set(re.findall(r"--[a-z]+", main_help))
    for verb in verbs:
        verb_help = tool_help(verb)
        usage = verb_help.splitlines()[0].split("... ", 1)[1]
        # Each verb has a sub-heading with its synopsis, and its whole help.
        assert re.search(rf"^ {re.escape(usage)}$", verbs_section, re.MULTILINE), verb
        last_line = " ".join(verb_help.strip().splitlines()[-1].split())
        assert last_line in verbs_section, verb
        options |= set(re.findall(r"--[a-z]+", verb_help))
    assert {"--from", "--to", "--steps", "--tolerance", "--csv", "--plot", "--func", "--version"} <= options
    for option in options:
        assert option in page, option
    assert re.search(rf"Mensurex {re.escape(VERSION)}\b", page), "the footer names the version"


def server_sources():
    """Every source of the server, wherever it lies below src/ (the engine and
    the tool excepted): a file moved to another folder is still read."""
    return [path for path in sorted((REPO / "src").rglob("*"))
            if path.suffix in (".cpp", ".h") and path.relative_to(REPO / "src").parts[0] not in ("expr", "tools")]


def literals(pattern):
    found = set()
    for path in server_sources():
        found |= set(re.findall(pattern, path.read_text(), re.DOTALL))
    return found


COUNTS = {5: "five", 6: "six", 7: "seven", 8: "eight", 9: "nine", 10: "ten"}


def test_server_page_has_every_property_status_and_reason():
    page = rendered("Mensurex")
    properties = literals(r'\{"(\w+)", "[^"]*"')
    statuses = literals(r'fail_(?:configuration|initialisation)\(\s*"([^"]+)"')
    statuses |= literals(r'_STATUS\[\] =\s*"([^"]+)"')
    reasons = literals(r'"(MENSUREX_[A-Z_]+)"')
    assert len(properties) >= 5 and len(statuses) >= 6 and len(reasons) >= 5
    # A reason is told where it shows: a refused read or write, or a status.
    refusals = section(page, "READING AND WRITING VALUE") + section(page, "STATE AND FAULT STATUSES")
    for name, wanted, text in (("DEVICE PROPERTIES", properties, section(page, "DEVICE PROPERTIES")),
                               ("STATE AND FAULT STATUSES", statuses, section(page, "STATE AND FAULT STATUSES")),
                               ("READING AND WRITING VALUE or STATE AND FAULT STATUSES", reasons, refusals)):
        for item in wanted:
            assert item in text, f"{item!r} is not in the section {name}"
    # The number of properties is said in words, in the page and in the README.
    count = COUNTS[len(properties)]
    assert f"configured by {count} text properties" in " ".join(section(page, "DEVICE PROPERTIES").split())
    assert f"A device has {count} properties" in " ".join((REPO / "README.md").read_text().split())
    synopsis = section(page, "SYNOPSIS")
    assert "Mensurex INSTANCE" in synopsis
    for option in ("-file=", "-nodb", "-dlist", "-ORBendPoint"):
        assert option in section(page, "OPTIONS"), option
    assert re.search(rf"Mensurex {re.escape(VERSION)}\b", page), "the footer names the version"

