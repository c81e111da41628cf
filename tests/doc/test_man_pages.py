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


def literals(pattern, *files):
    found = set()
    for name in files:
        found |= set(re.findall(pattern, (REPO / "src" / "device" / name).read_text(), re.DOTALL))
    return found


def test_server_page_has_every_property_status_and_reason():
    page = rendered("Mensurex")
    properties = literals(r'\{"(\w+)", "[^"]*"', "device_properties.cpp")
    statuses = literals(r'fail_(?:configuration|initialisation)\(\s*"([^"]+)"', "mensurex.cpp")
    statuses |= literals(r'_STATUS\[\] =\s*"([^"]+)"', "checks/statuses.h")
    # reasons.h names the reasons of a failed initialisation too: they stand in the statuses.
    initialisation_reasons = {"MENSUREX_DATABASE_UNREACHABLE", "MENSUREX_PROPERTY_CUT", "MENSUREX_REMOTE_LOOP",
                              "MENSUREX_REMOTE_LOCAL"}
    reasons = literals(r'"(MENSUREX_[A-Z_]+)"', "remote/reasons.h", "remote/conversion.cpp", "value_io.cpp",
                       "remote/guard.cpp") - initialisation_reasons
    assert len(properties) >= 5 and len(statuses) >= 6 and len(reasons) >= 5
    for name, wanted in (("DEVICE PROPERTIES", properties), ("STATE AND FAULT STATUSES", statuses),
                         ("STATE AND FAULT STATUSES", initialisation_reasons),
                         ("READING AND WRITING VALUE", reasons)):
        text = section(page, name)
        for item in wanted:
            assert item in text, f"{item!r} is not in the section {name}"
    synopsis = section(page, "SYNOPSIS")
    assert "Mensurex INSTANCE" in synopsis
    for option in ("-file=", "-nodb", "-dlist", "-ORBendPoint"):
        assert option in section(page, "OPTIONS"), option
    assert re.search(rf"Mensurex {re.escape(VERSION)}\b", page), "the footer names the version"
