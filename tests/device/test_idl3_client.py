"""Clients of IDL 3 keep working with the IDL-5 device: a write and a read of
Value through the IDL-3 operations themselves."""

import os
import subprocess

import pytest
import tango

from support.servers import REPO, one_attribute


@pytest.fixture(scope="module")
def idl3_client():
    path = os.environ.get("MENSUREX_IDL3_CLIENT") or str(REPO / "build" / "tests" / "device" / "idl3_client")
    if not os.access(path, os.X_OK):
        pytest.fail(f"the IDL-3 client is not built: {path}")
    return path


def test_write_and_read_through_the_idl3_operations(start_mensurex, peer, idl3_client):
    raw = peer.attribute_name("double_scalar")
    server = start_mensurex({"test/idl3/1": one_attribute(raw, "2*x+1", "(x-1)/2")})
    name = f"tango://127.0.0.1:{server.port}/test/idl3/1#dbase=no"
    result = subprocess.run([idl3_client, name, "9"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["9", "quality", str(int(tango.AttrQuality.ATTR_VALID))]
    assert peer.proxy().read_attribute("double_scalar").value == 4.0
