"""The package's licence and metadata: a machine-readable copyright file
naming LGPL-3.0-or-later, no placeholder address or home page, the class
property doc_url pointing at a folder the package installs, and a changelog
dated by the last commit, so that two builds of one commit are identical.

Run by scripts/test-package against the installed package; the same checks
run against a package unpacked with `dpkg-deb -x DEB DIR` when
MENSUREX_PACKAGE_ROOT=DIR and MENSUREX_DEB=DEB are set."""

import email.utils
import gzip
import os
import re
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
ROOT = Path(os.environ.get("MENSUREX_PACKAGE_ROOT", "/"))
DOC = ROOT / "usr/share/doc/mensurex"


def control_field(name):
    deb = os.environ.get("MENSUREX_DEB")
    command = ["dpkg-deb", "-f", deb, name] if deb else ["dpkg-query", "-W", f"-f=${{{name}}}", "mensurex"]
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def paragraphs(text):
    """The paragraphs of a deb822 file, as dicts of field to value."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")):
                fields[name] += "\n" + line.strip()
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        found.append(fields)
    return found


def test_copyright_is_machine_readable_lgpl3_or_later():
    header, *rest = paragraphs((DOC / "copyright").read_text())
    assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    assert header["Upstream-Name"] == "Mensurex"
    files = [p for p in rest if "Files" in p]
    assert [p["Files"] for p in files] == ["*"]
    assert files[0]["License"] == "LGPL-3+"
    assert files[0]["Copyright"]
    [licence] = [p for p in rest if "Files" not in p]
    first_line, _, text = licence["License"].partition("\n")
    assert first_line == "LGPL-3+"
    assert "either version 3 of the License, or (at your option) any later version" in " ".join(text.split())
    for path in ("/usr/share/common-licenses/LGPL-3", "/usr/share/common-licenses/GPL-3"):
        assert path in text
    whole = (DOC / "copyright").read_text().lower()
    assert "example.org" not in whole and "all rights reserved" not in whole


def test_no_placeholder_home_page_or_maintainer_address():
    assert control_field("Homepage") == ""
    maintainer = control_field("Maintainer")
    name, address = email.utils.parseaddr(maintainer)
    assert name and address, maintainer
    # The default says that nobody was named; a site names itself with
    # -DMENSUREX_MAINTAINER. Either way, no made-up example address.
    assert "example." not in address
    if address.endswith(".invalid"):
        assert "MENSUREX_MAINTAINER" in name


def test_doc_url_names_the_installed_documentation_folder():
    source = (REPO / "src/device/class_documentation.cpp").read_text()
    url = re.search(r'DOC_URL = "([^"]+)"', source).group(1)
    assert url.startswith("file:///") and url.endswith("/")
    folder = ROOT / url[len("file:///"):]
    for name in ("README.md", "copyright", "changelog.Debian.gz"):
        assert (folder / name).is_file(), folder / name


def commit_time():
    result = subprocess.run(["git", "-C", str(REPO), "log", "-1", "--format=%ct"], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.strip().isdigit():
        pytest.skip("the sources are not a git clone: the package is dated by its CMakeLists.txt")
    return int(result.stdout)


def test_changelog_is_dated_by_the_last_commit():
    text = gzip.decompress((DOC / "changelog.Debian.gz").read_bytes()).decode()
    trailer = re.search(r"^ -- (.+)  (\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4})$", text, re.MULTILINE)
    assert trailer, text
    assert trailer.group(1) == control_field("Maintainer")
    dated = email.utils.parsedate_to_datetime(trailer.group(2)).timestamp()
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    assert dated == (int(epoch) if epoch else commit_time())


def test_the_language_page_is_installed():
    assert (ROOT / "usr/share/man/man7/mensurex-expr.7.gz").is_file()
