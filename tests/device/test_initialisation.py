"""Device initialisation: every row of the failure table, and what each
direction does afterwards. One server holds one device per case."""

import pytest
import tango

from conftest import free_port, one_attribute

FAULT = tango.DevState.FAULT
LONG_TAIL = "+0" * 300  # makes a text of more than 500 characters


@pytest.fixture(scope="module")
def setup(mensurex_factory, peer):
    raw = peer.attribute_name("double_scalar")
    dead = f"tango://127.0.0.1:{free_port()}/test/none/1/double_scalar#dbase=no"
    undefined = f"tango://127.0.0.1:{peer.port}/test/peer/undefined/double_scalar#dbase=no"
    valid = one_attribute(raw)
    devices = {
        "test/init/none": {},
        "test/init/novar": {**valid, "Variable_name": ""},
        "test/init/noread": {**valid, "Expression_read": ""},
        "test/init/nowrite": {**valid, "Expression_write": ""},
        "test/init/badread": {**valid, "Expression_read": "2*(x", "Expression_write": "x+1000"},
        "test/init/badwrite": {**valid, "Expression_read": "x+1", "Expression_write": "y"},
        "test/init/badboth": {**valid, "Expression_read": "2*+", "Expression_write": "y+1"},
        "test/init/unreachable": {**valid, "AttributeName_read": dead},
        "test/init/unreachablewrite": {**valid, "AttributeName_write": dead.replace("none/1", "none/2")},
        "test/init/undefined": {**valid, "AttributeName_read": undefined},
        "test/init/threefields": {**valid, "AttributeName_read": raw.replace("/double_scalar", "")},
        "test/init/nosuchattr": {**valid, "AttributeName_read": raw.replace("double_scalar", "nosuch")},
        "test/init/alias": {**valid, "AttributeName_read": "somealias"},
        "test/init/readless": {**valid, "AttributeName_read": ""},
        "test/init/writeless": {**valid, "AttributeName_write": ""},
        "test/init/nameless": {**valid, "AttributeName_read": "", "AttributeName_write": ""},
        "test/init/long": {**valid, "Variable_name": "v" * 600, "Expression_read": "v" * 600 + LONG_TAIL,
                           "Expression_write": "2*" + "v" * 600 + LONG_TAIL},
    }
    server = mensurex_factory(devices)
    names = {"raw": raw, "dead": dead, "deadwrite": dead.replace("none/1", "none/2"), "undefined": undefined,
             "threefields": raw.replace("/double_scalar", ""), "nosuchattr": raw.replace("double_scalar", "nosuch")}
    return server, peer, names


CONNECTION_FAILED = "Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy]"
WRONG_NAME = "Initialization error [TANGO_WRONG_NAME_SYNTAX_ERROR caught while initializing DeviceProxy]"
NO_SUCH_ATTRIBUTE = ("Initialization error [API_UnsupportedAttribute caught while initializing DeviceProxy: "
                     "Attribute nosuch is not supported by device test/peer/shared]")


NO_ALIAS = "Initialization error [API_NotSupported caught while initializing DeviceProxy: " \
           "Call to a Filedatabase not implemented.]"


# A status that comes with a proxy's name: (prefix, the name's key or text).
@pytest.mark.parametrize("device, status, named", [
    ("test/init/none", "Variable_name properties is missing...", None),
    ("test/init/novar", "Variable_name properties is missing...", None),
    ("test/init/noread", "expression_read for reading properties is missing...", None),
    ("test/init/nowrite", "expression_write for writing properties is missing...", None),
    ("test/init/badread", "expression 2*(x is not valid", None),
    ("test/init/badwrite", "expression y is not valid", None),
    ("test/init/badboth", "expression y+1 is not valid", None),
    ("test/init/unreachable", CONNECTION_FAILED, "dead"),
    ("test/init/unreachablewrite", CONNECTION_FAILED, "deadwrite"),
    ("test/init/undefined", CONNECTION_FAILED, "undefined"),
    ("test/init/threefields", WRONG_NAME, "threefields"),
    # Not a syntax error: the remote has no such attribute, and the status says so.
    ("test/init/nosuchattr", NO_SUCH_ATTRIBUTE, "nosuchattr"),
    ("test/init/alias", NO_ALIAS, "somealias"),
])
def test_failed_initialisation_reports_fault_and_its_status(setup, device, status, named):
    server, _, names = setup
    proxy = server.proxy(device)
    if named is None:
        assert proxy.status() == status
    else:
        # The text stays as it was, and names the attribute whose proxy failed.
        assert proxy.status().startswith(f"{status} for {names.get(named, named)}"), proxy.status()
    # FAULT even where the remote devices are fine: the device serves
    # neither direction as configured.
    assert proxy.state() == FAULT


def test_console_lines_of_initialisation(setup):
    server, _, names = setup
    lines = server.lines
    raw, dead = names["raw"], names["dead"]
    assert lines.count("Variable Name properties is missing...") == 2
    assert lines.count("expression for reading properties is missing...") == 1
    assert lines.count("expression for writing properties is missing...") == 1
    for text in ("2*(x", "y", "2*+", "y+1"):
        assert lines.count(f"expression {text} is not valid...") == 1
    assert (f"Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy: {dead}]"
            in lines)
    assert ("Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy: "
            + dead.replace("none/1", "none/2") + "]") in lines
    assert (f"Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy: "
            f"{names['undefined']}]") in lines
    assert "Initialization error [API_NotSupported caught while initializing DeviceProxy: somealias]" in lines
    # A malformed name has no console line of its own.
    assert not any("TANGO_WRONG_NAME_SYNTAX_ERROR" in line for line in lines)
    assert f"connected to {raw} for reading" in lines and f"connected to {raw} for writing" in lines
    assert "x will be used for reading expression : x+1" in lines
    assert "x will be used for writing expression : y" in lines
    # Both names empty: two "NOT connected to " lines, plus one per device
    # without properties at all, plus one per device missing one name.
    assert lines.count("NOT connected to ") == 2 + 2 + 1 + 1


def set_raw(peer, value):
    peer.proxy().write_attribute("double_scalar", value)


def raw_written(peer):
    return peer.proxy().read_attribute("double_scalar").w_value


def refused(call, reason):
    with pytest.raises(tango.DevFailed) as failure:
        call()
    assert failure.value.args[0].reason == reason
    return failure.value.args[0].desc


# Directions that a failed initialisation put out of service: no value is
# made up, and no write is acknowledged that goes nowhere.
@pytest.mark.parametrize("device", ["test/init/none", "test/init/novar", "test/init/noread",
                                    "test/init/nowrite", "test/init/unreachable", "test/init/unreachablewrite",
                                    "test/init/badboth"])
def test_directions_out_of_service_refuse_reads_and_writes(setup, device):
    server, peer, _ = setup
    set_raw(peer, 41.5)
    proxy = server.proxy(device)
    # The part of the status that does not count down to the next attempt.
    status = proxy.status().split(";")[0]
    assert status in refused(lambda: proxy.read_attribute("Value"), "MENSUREX_DEVICE_FAULT")
    before = peer.write_count()
    start = server.process.line_count()
    description = refused(lambda: proxy.write_attribute("Value", 7.25), "MENSUREX_DEVICE_FAULT")
    assert status in description and "nothing was written (set-point 7.25)" in description
    assert peer.write_count() == before
    assert raw_written(peer) == 41.5
    assert not any(line.startswith("will writing") for line in server.process.lines_since(start))


def test_invalid_read_expression_disables_reading_only(setup):
    server, peer, _ = setup
    set_raw(peer, 3.0)
    proxy = server.proxy("test/init/badread")
    assert "expression 2*(x is not valid" in refused(lambda: proxy.read_attribute("Value"), "MENSUREX_DEVICE_FAULT")
    proxy.write_attribute("Value", 5.0)
    assert raw_written(peer) == 1005.0


def test_invalid_write_expression_disables_writing_only(setup):
    server, peer, _ = setup
    set_raw(peer, 3.0)
    proxy = server.proxy("test/init/badwrite")
    assert proxy.read_attribute("Value").value == 4.0
    before = peer.write_count()
    refused(lambda: proxy.write_attribute("Value", 5.0), "MENSUREX_DEVICE_FAULT")
    assert peer.write_count() == before and raw_written(peer) == 3.0


def test_empty_read_name_leaves_writing_in_service(setup):
    server, peer, _ = setup
    set_raw(peer, 3.0)
    proxy = server.proxy("test/init/readless")
    proxy.write_attribute("Value", 9.5)
    assert raw_written(peer) == 9.5
    # No reading to show: Tango's "no value", not a made-up 0.
    value = proxy.read_attribute("Value")
    assert (value.quality, value.value) == (tango.AttrQuality.ATTR_INVALID, None)
    # Not a failure: the state is the write side's remote state.
    assert proxy.state() == tango.DevState.ON
    assert proxy.status() == "The device is in ON state."


def test_empty_write_name_leaves_reading_in_service(setup):
    server, peer, _ = setup
    set_raw(peer, 12.0)
    proxy = server.proxy("test/init/writeless")
    assert proxy.read_attribute("Value").value == 12.0
    before = peer.write_count()
    description = refused(lambda: proxy.write_attribute("Value", 1.0), "MENSUREX_NOT_WRITABLE")
    assert "AttributeName_write is empty" in description and "nothing was written" in description
    assert peer.write_count() == before
    assert proxy.state() == tango.DevState.ON


def test_both_names_empty_is_not_a_failure(setup):
    server, _, _ = setup
    proxy = server.proxy("test/init/nameless")
    assert proxy.state() == tango.DevState.UNKNOWN
    assert proxy.status() == "The device is in UNKNOWN state."
    assert proxy.read_attribute("Value").quality == tango.AttrQuality.ATTR_INVALID
    refused(lambda: proxy.write_attribute("Value", 1.0), "MENSUREX_NOT_WRITABLE")


def test_texts_longer_than_500_characters_are_used_whole(setup):
    server, peer, _ = setup
    set_raw(peer, 2.5)
    proxy = server.proxy("test/init/long")
    assert proxy.state() == tango.DevState.ON
    assert proxy.read_attribute("Value").value == 2.5
    proxy.write_attribute("Value", 4.0)
    assert raw_written(peer) == 8.0


def test_server_survives_every_failure_and_stops_cleanly(setup):
    server, _, _ = setup
    assert server.process.alive
    assert server.admin().state() == tango.DevState.ON
