"""Tests of the installed Debian package (run by scripts/test-package, after
`apt-get install` of the package it built). They reuse the database helpers
of the device suite."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "device"))


@pytest.fixture(scope="session")
def installed_server():
    """The server of the installed package, named by MENSUREX_INSTALLED_SERVER."""
    path = os.environ.get("MENSUREX_INSTALLED_SERVER")
    if not path:
        pytest.fail("MENSUREX_INSTALLED_SERVER must name the installed server (scripts/test-package sets it)")
    if not os.access(path, os.X_OK):
        pytest.fail(f"the installed server {path} is missing: is the package installed?")
    return path
