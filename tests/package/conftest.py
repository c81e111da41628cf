"""Tests of the installed Debian package (run by scripts/test-package, after
`apt-get install` of the package it built). They reuse the helpers of the
device suites (tests/device/support)."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "device"))

from support.database import _unavailable_reason  # noqa: E402
from support.schema import SITE_SCHEMA, differences, site_schema_rows  # noqa: E402


@pytest.fixture(scope="session")
def installed_server():
    """The server of the installed package, named by MENSUREX_INSTALLED_SERVER."""
    path = os.environ.get("MENSUREX_INSTALLED_SERVER")
    if not path:
        pytest.fail("MENSUREX_INSTALLED_SERVER must name the installed server (scripts/test-package sets it)")
    if not os.access(path, os.X_OK):
        pytest.fail(f"the installed server {path} is missing: is the package installed?")
    return path


@pytest.fixture(scope="session", autouse=True)
def site_schema_left_alone():
    """The Starter test runs its DataBaseds on a schema of its own: the site's
    tango schema (which a Starter on this machine may use) is the same after
    the tests as before."""
    if _unavailable_reason() is not None:
        yield
        return
    before = site_schema_rows()
    yield
    changed = differences(before, site_schema_rows())
    assert not changed, f"the package tests changed the {SITE_SCHEMA} schema:\n" + "\n".join(changed)
