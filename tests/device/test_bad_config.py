"""Hostile configurations on a file database: one server holds one device per
case. Each must come up in FAULT with a status that says what is wrong (or,
where the text is merely unusual but valid, in service), and the server must
survive them all, re-initialise them and shut down cleanly.

Control characters and non-ASCII bytes are tried on the real database
(test_init_cycles.py): the file database strips or mangles them before the
device could see them."""

import pytest
import tango

from support.ports import free_port
from support.servers import PeerServer, one_attribute

FAULT = tango.DevState.FAULT
LONG = 100_000
# Under the 64 KiB that an expression may have.
LONG_EXPRESSION = 30_000
TOO_LONG = "{} is 100000 bytes long: an expression may be at most 65536 bytes"
CONNECTION_FAILED = "Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy]"
WRONG_NAME = "Initialization error [TANGO_WRONG_NAME_SYNTAX_ERROR caught while initializing DeviceProxy]"
NO_ALIAS = ("Initialization error [API_NotSupported caught while initializing DeviceProxy: "
            "Call to a Filedatabase not implemented.]")


def cases(raw):
    valid = one_attribute(raw)
    long_sum = "x+" * (LONG // 2)               # too deep for the engine, and ends in "+"
    long_open = "(" * LONG
    unknown_device = raw.replace("test/peer/bad", "test/peer/" + "d" * LONG)
    return {
        # (properties, expected status; a number means the device is in service
        # and reads that value while the peer holds 8)
        "no-variable": ({**valid, "Variable_name": ""}, "Variable_name properties is missing..."),
        "no-read-expression": ({**valid, "Expression_read": ""},
                               "expression_read for reading properties is missing..."),
        "no-write-expression": ({**valid, "Expression_write": ""},
                                "expression_write for writing properties is missing..."),
        "bad-read-expression": ({**valid, "Expression_read": "2*(x"}, "expression 2*(x is not valid"),
        "bad-write-expression": ({**valid, "Expression_write": "x+"}, "expression x+ is not valid"),
        "port-nobody-listens-on": ({**valid, "AttributeName_read":
                                    f"tango://127.0.0.1:{free_port()}/test/peer/bad/double_scalar#dbase=no"},
                                   CONNECTION_FAILED),
        "host-that-does-not-resolve": ({**valid, "AttributeName_write":
                                        "tango://no-such-host.invalid:10000/test/peer/bad/double_scalar#dbase=no"},
                                       CONNECTION_FAILED),
        # Without slashes a name is an alias, which only a full database resolves.
        "name-without-slashes": ({**valid, "AttributeName_read": "double_scalar"}, NO_ALIAS),
        "name-with-five-slashes": ({**valid, "AttributeName_read": "test/peer/bad/double_scalar/more/x"},
                                   WRONG_NAME),
        "full-name-with-five-slashes": ({**valid, "AttributeName_write": raw.replace("/double_scalar",
                                                                                    "/double_scalar/more/x")},
                                        WRONG_NAME),
        "long-attribute-name": ({**valid, "AttributeName_read": "a" * LONG}, NO_ALIAS),
        "long-device-name": ({**valid, "AttributeName_read": unknown_device}, CONNECTION_FAILED),
        "long-variable-name": ({**valid, "Variable_name": "v" * LONG}, "expression x is not valid"),
        # Refused before they are parsed.
        "long-read-expression": ({**valid, "Expression_read": long_sum}, TOO_LONG.format("Expression_read")),
        "long-write-expression": ({**valid, "Expression_write": long_open}, TOO_LONG.format("Expression_write")),
        "long-but-valid": ({**valid, "Variable_name": "v" * LONG_EXPRESSION, "Expression_read": "v" * LONG_EXPRESSION,
                            "Expression_write": "2*" + "v" * LONG_EXPRESSION}, 8.0),
    }


@pytest.fixture(scope="module")
def setup(mensurex_factory):
    peer = PeerServer("test/peer/bad")
    table = cases(peer.attribute_name("double_scalar"))
    server = mensurex_factory({f"test/badcfg/{i}": props for i, (props, _) in enumerate(table.values())})
    yield server, peer, table
    peer.kill()


# The names do not depend on where the peer listens.
CASE_NAMES = list(cases("tango://127.0.0.1:1/test/peer/bad/double_scalar#dbase=no"))


def assert_status(actual, expected):
    """A proxy's failure keeps its status as a prefix and names the attribute after it."""
    if expected in (CONNECTION_FAILED, WRONG_NAME, NO_ALIAS):
        assert actual.startswith(expected + " for "), actual
    else:
        assert actual == expected


def device_of(table, name):
    return f"test/badcfg/{list(table).index(name)}"


@pytest.mark.parametrize("name", CASE_NAMES)
def test_bad_configuration_faults_with_an_explanation(setup, name):
    server, peer, table = setup
    _, status = table[name]
    device = server.proxy(device_of(table, name), timeout_ms=20000)
    for _ in range(2):  # the first run, then a re-initialisation of the same configuration
        if isinstance(status, float):
            assert device.state() == tango.DevState.ON, device.status()
            peer.proxy().write_attribute("double_scalar", 8.0)
            assert device.read_attribute("Value").value == status
        else:
            assert device.state() == FAULT
            assert_status(device.status(), status)
        device.Init()
    assert server.process.alive


def test_server_survives_every_bad_configuration_and_stops_cleanly(setup):
    server, peer, table = setup
    for name in table:
        device = server.proxy(device_of(table, name), timeout_ms=20000)
        device.Init()
        device.state()
        try:
            device.read_attribute("Value")
        except tango.DevFailed:
            pass  # a failure reported to the client is fine; a crash is not
    assert server.process.alive
    assert server.stop() == 0
