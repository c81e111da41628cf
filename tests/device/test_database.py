"""Mensurex against a real MariaDB-backed Tango database.

The server and its devices are registered and configured with `tango_admin`,
exactly as an operator does it; the remote device is a real TangoTest
registered in the same database. TangoTest's "ampli" is a write-type double:
reading it gives back what was last written, which makes every conversion
checkable in both directions.
"""

import math

import pytest
import tango

from support.database import run_token, tango_test_served
from support.reliability import wait_until

TOKEN = run_token()
SERVER_INSTANCE = f"dbtest_{TOKEN}"
TANGO_TEST_INSTANCE = f"dbtt_{TOKEN}"
TANGO_TEST_DEVICE = f"test/tt_{TOKEN}/1"
RAW = f"{TANGO_TEST_DEVICE}/ampli"

LINEAR = f"test/mx_{TOKEN}/linear"      # 2*x+1 / (x-1)/2
COMMA = f"test/mx_{TOKEN}/comma"        # atan(x, 1) both ways: split by tango_admin
REINIT = f"test/mx_{TOKEN}/reinit"      # its properties change between initialisations
UNDEFINED = f"test/mx_{TOKEN}/undefined"  # wraps a device the database does not define

DEVICES = {
    LINEAR: {"Expression_read": "2*x+1", "Expression_write": "(x-1)/2"},
    COMMA: {"Expression_read": "atan(x, 1)", "Expression_write": "atan(x, 1)"},
    REINIT: {"Expression_read": "2*x+1", "Expression_write": "(x-1)/2"},
    UNDEFINED: {"Expression_read": "x", "Expression_write": "x",
                "AttributeName_read": f"test/nowhere_{TOKEN}/1/ampli"},
}

CLASS_DOC_PROPERTIES = ["ProjectTitle", "Description", "doc_url"]
DESCRIPTION = [
    "A device to set/get the Mensurex to/from a Device Server Attribute<br>",
    "In fact another mathematical expression parser for tango.<br>",
    "You need to specified : <br>",
    "- the attribute for reading and writing<br>",
    "- a mathematical expression for reading and writing the attribute<br>",
]


def last_class_history_id(db):
    rows = db.sql("SELECT COALESCE(MAX(id), 0) FROM property_class_hist")
    return int(rows[0][0])


@pytest.fixture(scope="module")
def registered_tango_test(db):
    with tango_test_served(db, TANGO_TEST_INSTANCE, TANGO_TEST_DEVICE) as process:
        yield process


@pytest.fixture(scope="module")
def server(db, registered_tango_test, mensurex_executable):
    """One Mensurex instance serving all the devices above, started after the
    class's documentation properties were cleared, so that what the database
    holds afterwards is what this start-up wrote."""
    server_name = f"Mensurex/{SERVER_INSTANCE}"
    db.add_server(server_name, "Mensurex", list(DEVICES))
    try:
        for device, props in DEVICES.items():
            props = {"AttributeName_read": RAW, "AttributeName_write": RAW,
                     "Variable_name": "x", **props}
            for name, value in props.items():
                db.add_property(device, name, value)

        client = db.client()
        old = list(client.get_class_property_list("Mensurex").value_string)
        if old:
            client.delete_class_property("Mensurex", old)
        history_mark = last_class_history_id(db)

        process = db.start_server(mensurex_executable, SERVER_INSTANCE,
                                  f"mensurex-{SERVER_INSTANCE}.log")
        process.history_mark = history_mark
        yield process
        process.stop()
    finally:
        db.delete_server(server_name)


def proxy(db, device):
    p = tango.DeviceProxy(db.device_url(device))
    p.set_timeout_millis(10000)
    return p


def raw_proxy(db):
    return tango.AttributeProxy(db.device_url(RAW))


def assert_in_service(device_proxy):
    state = device_proxy.state()
    assert state != tango.DevState.FAULT, device_proxy.status()


def test_class_documentation_properties_are_written_in_order(db, server):
    client = db.client()
    names = client.get_class_property_list("Mensurex").value_string
    assert sorted(names) == sorted(CLASS_DOC_PROPERTIES)

    # The history table numbers every stored item, so it keeps the order in
    # which the server sent them; get_class_property_list sorts by name.
    rows = db.sql("SELECT name FROM property_class_hist WHERE class = 'Mensurex' "
                  f"AND id > {server.history_mark} AND value <> 'DELETED' ORDER BY id, count")
    order = []
    for (name,) in rows:
        if name not in order:
            order.append(name)
    assert order == CLASS_DOC_PROPERTIES

    values = client.get_class_property("Mensurex", CLASS_DOC_PROPERTIES)
    assert list(values["ProjectTitle"]) == ["Mensurex"]
    assert list(values["Description"]) == DESCRIPTION
    [doc_url] = values["doc_url"]
    assert doc_url.endswith("/") and "://" in doc_url


def test_devices_configured_in_the_database_convert_both_ways(db, server):
    linear = proxy(db, LINEAR)
    assert_in_service(linear)
    raw = raw_proxy(db)
    for value in (11.0, -3.0, 0.5, 1e6):
        linear.write_attribute("Value", value)
        assert raw.read().value == pytest.approx((value - 1) / 2)
        assert linear.read_attribute("Value").value == pytest.approx(value)
    # Reading converts what the remote holds, whoever wrote it.
    raw.write(4.25)
    assert linear.read_attribute("Value").value == pytest.approx(9.5)


def test_expression_split_at_its_comma_by_tango_admin_still_works(db, server):
    # tango_admin stores the text as two items; the device must join them back.
    stored = db.client().get_device_property(COMMA, ["Expression_read"])["Expression_read"]
    assert list(stored) == ["atan(x", " 1)"]

    comma = proxy(db, COMMA)
    assert_in_service(comma)
    assert "not valid" not in comma.status()
    raw = raw_proxy(db)
    comma.write_attribute("Value", 3.0)
    assert raw.read().value == pytest.approx(math.atan2(3.0, 1))
    raw.write(-2.0)
    assert comma.read_attribute("Value").value == pytest.approx(math.atan2(-2.0, 1))


def kept_notice(name, value):
    return (f"{name} was removed from the database: the device keeps its value of the last initialisation, "
            f"\"{value}\"; set {name} empty to clear it.")


def test_property_removed_before_reinit_keeps_its_previous_value_and_says_so(db, server, tmp_path):
    device = proxy(db, REINIT)
    raw = raw_proxy(db)
    assert_in_service(device)
    state = device.state()
    admin = proxy(db, f"dserver/Mensurex/{SERVER_INSTANCE}")
    log = tmp_path / "reinit.log"
    admin.command_inout("AddLoggingTarget", [REINIT, f"file::{log}"])
    admin.command_inout("SetLoggingLevel", [[3], [REINIT]])  # 3: WARN

    # Remove one property and change another: the change proves that the
    # second initialisation read the database, the removal that it kept
    # what the first one read.
    db.delete_property(REINIT, "Expression_read")
    db.delete_property(REINIT, "AttributeName_write")
    db.add_property(REINIT, "Expression_write", "x/4")
    assert "Expression_read" not in db.client().get_device_property_list(REINIT, "*").value_string
    device.command_inout("Init")

    assert device.state() == state
    status = device.status()
    assert kept_notice("Expression_read", "2*x+1") in status, status
    assert kept_notice("AttributeName_write", RAW) in status, status
    assert wait_until(lambda: log.exists() and kept_notice("AttributeName_write", RAW) in log.read_text())
    device.write_attribute("Value", 10.0)
    assert raw.read().value == pytest.approx(2.5)
    raw.write(7.0)
    assert device.read_attribute("Value").value == pytest.approx(15.0)

    # Set empty, the property is cleared: the device writes nowhere now.
    db.add_property(REINIT, "AttributeName_write", "")
    device.command_inout("Init")
    status = device.status()
    assert "AttributeName_write" not in status and kept_notice("Expression_read", "2*x+1") in status, status
    with pytest.raises(tango.DevFailed) as refused:
        device.write_attribute("Value", 10.0)
    assert refused.value.args[0].reason == "MENSUREX_NOT_WRITABLE"
    assert raw.read().value == pytest.approx(7.0)


def test_device_on_an_undefined_remote_faults_alone(db, server):
    undefined = proxy(db, UNDEFINED)
    assert undefined.state() == tango.DevState.FAULT
    assert "DB_DeviceNotDefined" in undefined.status()
    # Its siblings in the same server keep serving.
    assert server.alive()
    linear = proxy(db, LINEAR)
    raw_proxy(db).write(1.0)
    assert linear.read_attribute("Value").value == pytest.approx(3.0)


def test_server_shuts_down_cleanly(db, server):
    assert server.alive(), server.output()
    assert server.stop() == 0, server.output()
    output = server.output()
    assert "AddressSanitizer" not in output and "runtime error" not in output, output
