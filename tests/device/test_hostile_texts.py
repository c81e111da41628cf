"""Property texts written to harm: control characters that would end a line
or drive the terminal, a megabyte, nesting deeper than any formula. They
reach Status and the console escaped and cut, an over-long expression is
refused before it is parsed, and the rest of the server serves as before.
On both database kinds where they can be stored: a file database holds
no control character (its reader refuses one inside a text, drops one at
either end, and loses the next lines after a DEL or a C1 control), and no
item of about 50 kB or more; MariaDB holds no item
over 64 KiB; a property of
several items reaches the device joined by commas, which is how a megabyte
gets there."""

import re

import pytest
import tango

from support.database import run_token
from support.processes import READY_LINE
from support.reliability import wait_until
from support.servers import one_attribute

LIMIT_STATUS = re.compile(r"Expression_read is (\d+) bytes long: an expression may be at most 65536 bytes")
CUT = re.compile(r"\.\.\.\[(\d+) bytes in all\]")
# 25 items of 40 000 bytes: over a megabyte once joined.
MEGABYTE = ["x+" * 20000] * 25
DEEP = "(" * 20000 + "x" + ")" * 20000


def hostile_devices(peer, on_mariadb):
    raw = peer.attribute_name("double_scalar")
    devices = {
        # Printable texts are shown as they are.
        "printable": ({**one_attribute(raw), "Expression_read": "x+ é"}, "expression x+ é is not valid"),
        "megabyte": ({**one_attribute(raw), "Expression_read": MEGABYTE}, LIMIT_STATUS),
        # Deep but sound: it serves.
        "deep": ({**one_attribute(raw), "Expression_read": DEEP}, None),
        "deep_unbalanced": ({**one_attribute(raw), "Expression_read": DEEP[:-1]}, CUT),
        "deep_signs": ({**one_attribute(raw), "Expression_read": "-" * 40000 + "x"}, CUT),
        "long_invalid": ({**one_attribute(raw), "Expression_read": "x" + "+" * 40000}, CUT),
        "fine": (one_attribute(raw, read="2*x", write="x/2"), None),
    }
    if on_mariadb:
        devices["controls"] = ({**one_attribute(raw), "Expression_read": "x+\x07\x01\t\x7f\u009b2Jy"},
                               "expression x+\\x07\\x01\\t\\x7f\\xc2\\x9b2Jy is not valid")
        # The peer answers without such an attribute; the name is shown escaped.
        devices["attribute"] = ({**one_attribute(peer.attribute_name("no_such\x1b[31m")), "Expression_read": "x"},
                                "MENSUREX_ATTRIBUTE_MISSING")
        devices["escape"] = ({**one_attribute(raw), "Expression_read": "x+\x1b[2J\x1b]0;title\x07\x7f"},
                             "expression x+\\x1b[2J\\x1b]0;title\\x07\\x7f is not valid")
        devices["newline"] = ({**one_attribute(raw), "Expression_read": "x\n" + READY_LINE},
                              f"expression x\\n{READY_LINE} is not valid")
        devices["newline_name"] = ({**one_attribute(raw), "Variable_name": "x\r\nFAKE", "Expression_read": "x"},
                                   None)
    return devices


def check_statuses(proxies, devices, peer):
    for key, (_, expected) in devices.items():
        device = proxies[key]
        status = device.status()
        assert not any(ord(c) < 0x20 or ord(c) == 0x7f for c in status), (key, status[:200])
        if expected is None:
            continue
        assert device.state() == tango.DevState.FAULT, key
        if isinstance(expected, str):
            assert expected in status, (key, status[:300])
        else:
            found = expected.search(status)
            assert found, (key, status[:300])
            assert len(status) < 1500, key
        if expected is LIMIT_STATUS:
            assert int(found.group(1)) > 1_000_000
            assert status == found.group(0)
        if expected is CUT:
            assert int(found.group(1)) >= 40_000
    fine = proxies["fine"]
    assert fine.state() == tango.DevState.ON, fine.status()
    fine.write_attribute("Value", 3.0)
    assert fine.read_attribute("Value").value == 3.0
    deep = proxies["deep"]
    assert deep.state() == tango.DevState.ON, deep.status()
    assert deep.read_attribute("Value").value == peer.proxy().read_attribute("double_scalar").value


def check_console(text):
    assert "\x1b" not in text and "\x07" not in text
    assert text.splitlines().count(READY_LINE) == 1
    # No echo of a property text is longer than the cut.
    assert max(len(line) for line in text.splitlines()) < 1500


def test_hostile_texts_on_a_file_database(start_mensurex, peer):
    devices = hostile_devices(peer, on_mariadb=False)
    server = start_mensurex({f"test/hostile/{key}": properties for key, (properties, _) in devices.items()})
    proxies = {key: server.proxy(f"test/hostile/{key}") for key in devices}
    check_statuses(proxies, devices, peer)
    # The megabyte is refused before it is parsed: its Init is answered
    # within the client's usual timeout. The engine may take a few seconds
    # over an invalid 40 kB text in the sanitizer build.
    proxies["megabyte"].command_inout("Init")
    for key in ("deep", "deep_signs", "long_invalid"):
        server.proxy(f"test/hostile/{key}", timeout_ms=20000).command_inout("Init")
    check_statuses(proxies, devices, peer)
    check_console(server.output())
    assert server.stop() == 0


def connected_proxy(url):
    """A client of `url` once it answers: a client's first connection that
    fails makes its library refuse the next ones for a second."""
    proxy = tango.DeviceProxy(url)
    proxy.set_timeout_millis(3000)

    def answers():
        try:
            proxy.ping()
            return True
        except tango.DevFailed:
            return False

    assert wait_until(answers, timeout=10), url
    return proxy


def test_hostile_texts_on_mariadb(db, peer, mensurex_executable):
    token = run_token()
    instance = f"hostile{token}"
    devices = hostile_devices(peer, on_mariadb=True)
    names = {key: f"test/hostile{token}/{key}" for key in devices}
    db.add_server(f"Mensurex/{instance}", "Mensurex", list(names.values()))
    process = None
    try:
        client = db.client()
        for key, (properties, _) in devices.items():
            client.put_device_property(names[key], {name: value if isinstance(value, list) else [value]
                                                    for name, value in properties.items()})
        process = db.start_server(mensurex_executable, instance, f"mensurex-{instance}.log")
        proxies = {key: connected_proxy(db.device_url(name)) for key, name in names.items()}
        check_statuses(proxies, devices, peer)
        assert "\\r\\nFAKE will be used for reading expression" in process.output()
        for key in ("megabyte", "newline"):
            proxies[key].command_inout("Init")
        check_statuses(proxies, devices, peer)
        check_console(process.output())
        assert process.alive()
    finally:
        if process is not None:
            process.stop()
        db.delete_server(f"Mensurex/{instance}")


# A property of several items over 64 KiB in all; one of several items that
# joins into an expression that serves; a value with a NUL, which the
# database cuts there (and which shifts the start-up cache after it).
SEVERAL_ITEMS = ["x+" * 15000 + "x"] * 3
JOINED_STATUS = re.compile(r"Expression_read is 90005 bytes long: an expression may be at most 65536 bytes")
NUL_STATUS = ("Initialization error [MENSUREX_PROPERTY_CUT caught while reading the device properties from the "
              "Tango database: the value of Expression_read holds a NUL character, which the database cuts there: "
              "remove it and run Init]")


def startup_devices(peer):
    raw = peer.attribute_name("double_scalar")
    return {
        "several": ({**one_attribute(raw), "Expression_read": SEVERAL_ITEMS}, JOINED_STATUS),
        "joined": ({**one_attribute(raw), "Expression_read": ["atan2(x", "1)"]}, None),
    }


def check_startup_statuses(proxies, devices, peer):
    """What start-up gave, which an Init gives again."""
    for key, (_, expected) in devices.items():
        status = proxies[key].status()
        if expected is None:
            assert proxies[key].state() == tango.DevState.ON, (key, status[:300])
        elif isinstance(expected, str):
            assert status == expected, key
        else:
            assert expected.fullmatch(status), (key, status[:300])
    peer.proxy().write_attribute("double_scalar", 1.0)
    assert proxies["joined"].read_attribute("Value").value == pytest.approx(0.7853981633974483)


def test_startup_reads_the_properties_as_an_init_does_on_a_file_database(start_mensurex, peer):
    devices = startup_devices(peer)
    server = start_mensurex({f"test/startprops/{key}": properties for key, (properties, _) in devices.items()})
    proxies = {key: server.proxy(f"test/startprops/{key}") for key in devices}
    check_startup_statuses(proxies, devices, peer)
    for proxy in proxies.values():
        proxy.command_inout("Init")
    check_startup_statuses(proxies, devices, peer)
    assert server.stop() == 0


def test_startup_reads_the_properties_as_an_init_does_on_mariadb(db, peer, mensurex_executable):
    token = run_token()
    instance = f"startprops{token}"
    devices = startup_devices(peer)
    raw = peer.attribute_name("double_scalar")
    # Set with SQL below: no client sends a NUL in a text. Its neighbours in
    # the database's order come before and after it.
    devices["nul"] = (one_attribute(raw), NUL_STATUS)
    devices["nul_neighbour"] = (one_attribute(raw, read="2*x"), None)
    names = {key: f"test/startprops{token}/{key}" for key in devices}
    db.add_server(f"Mensurex/{instance}", "Mensurex", list(names.values()))
    process = None
    try:
        client = db.client()
        for key, (properties, _) in devices.items():
            client.put_device_property(names[key], {name: value if isinstance(value, list) else [value]
                                                    for name, value in properties.items()})
        db.sql(f"UPDATE property_device SET value = CONCAT('x', CHAR(0), '+1') "
              f"WHERE device = '{names['nul']}' AND name = 'Expression_read'")
        process = db.start_server(mensurex_executable, instance, f"mensurex-{instance}.log")
        proxies = {key: connected_proxy(db.device_url(name)) for key, name in names.items()}
        check_startup_statuses(proxies, devices, peer)
        assert proxies["nul_neighbour"].read_attribute("Value").value == 2.0
        assert NUL_STATUS in process.output()
        for key in devices:
            proxies[key].command_inout("Init")
        check_startup_statuses(proxies, devices, peer)
        assert process.alive()
    finally:
        if process is not None:
            process.stop()
        db.delete_server(f"Mensurex/{instance}")
