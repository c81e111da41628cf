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

from conftest import READY_LINE, one_attribute
from database_env import require_database, running_database, run_token
from reliability import wait_until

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
        # A name Tango takes, of an attribute that the remote does not have.
        devices["attribute"] = ({**one_attribute(peer.attribute_name("no_such\x1b[31m")), "Expression_read": "x"},
                                "Initialization error [API_UnsupportedAttribute caught while initializing DeviceProxy: "
                                "Attribute no_such\\x1b[31m is not supported by device test/peer/shared]")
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


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    require_database()
    with running_database(tmp_path_factory.mktemp("tango-db")) as database:
        yield database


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
