"""Ten thousand Init commands in a row on one device, on a real database, with
broken configurations put in between: every run must report the state and
status of its own configuration, and the server's memory must stay flat."""

import pytest
import tango

from conftest import PeerServer, free_port, one_attribute
from database_env import TangoDatabase, require_database, run_token
from reliability import built_with_address_sanitizer, resident_kib

TOKEN = run_token()
INSTANCE = f"cycles_{TOKEN}"
DEVICE = f"test/cycles_{TOKEN}/1"
INITS = 10_000
BREAK_EVERY = 50
WARM_UP = 500           # Init commands before the first memory reading
FAULT = tango.DevState.FAULT
ON = tango.DevState.ON
CONNECTION_FAILED = "Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy]"
WRONG_NAME = "Initialization error [TANGO_WRONG_NAME_SYNTAX_ERROR caught while initializing DeviceProxy]"
NO_SUCH_ATTRIBUTE = ("Initialization error [API_UnsupportedAttribute caught while initializing DeviceProxy: "
                     "Attribute double\\x01scalar is not supported by device test/peer/cyc]")


def stored(text):
    """Non-ASCII text as UTF-8 bytes: PyTango sends a text's Latin-1 bytes,
    and the database accepts only valid UTF-8."""
    return text.encode("utf-8").decode("latin-1")


def shown(text):
    """Both ways a status holding UTF-8 bytes may come back to the client."""
    return {text, stored(text)}


def broken_configurations(raw):
    return [
        ({"Expression_read": "2*(x"}, shown("expression 2*(x is not valid")),
        # Control characters are shown escaped.
        ({"Expression_write": "x\x01"}, shown("expression x\\x01 is not valid")),
        ({"Expression_read": "\x1b[2J"}, shown("expression \\x1b[2J is not valid")),
        ({"Expression_read": stored("2·x")}, shown("expression 2·x is not valid")),
        # The expressions name x, which no longer exists.
        ({"Variable_name": stored("µ")}, shown("expression (x-1)/2 is not valid")),
        ({"Variable_name": "x\t"}, shown("expression (x-1)/2 is not valid")),
        # A name Tango takes, of an attribute the remote does not have.
        ({"AttributeName_read": raw.replace("double_scalar", "double\x01scalar")}, shown(NO_SUCH_ATTRIBUTE)),
        ({"AttributeName_read": raw.replace("test/peer", stored("test/péer"))}, shown(CONNECTION_FAILED)),
        ({"AttributeName_write": f"tango://127.0.0.1:{free_port()}/test/peer/cyc/double_scalar#dbase=no"},
         shown(CONNECTION_FAILED)),
        ({"AttributeName_write": "a/b/c/d/e/f"}, shown(WRONG_NAME)),
        # Not broken, only unusual: a non-ASCII variable name is a name like any other.
        ({name: stored(text) for name, text in
          {"Variable_name": "µ", "Expression_read": "2*µ+1", "Expression_write": "(µ-1)/2"}.items()}, None),
    ]


@pytest.fixture(scope="module")
def cycling(tmp_path_factory, mensurex_executable):
    require_database()
    workdir = tmp_path_factory.mktemp("init-cycles")
    db = TangoDatabase(workdir).start()
    peer = PeerServer("test/peer/cyc")
    raw = peer.attribute_name("double_scalar")
    good = one_attribute(raw, "2*x+1", "(x-1)/2")
    executable = mensurex_executable
    db.add_server(f"Mensurex/{INSTANCE}", "Mensurex", [DEVICE])
    client = db.client()
    client.put_device_property(DEVICE, good)
    server = db.start_server(executable, INSTANCE, "mensurex-cycles.log")
    device = tango.DeviceProxy(db.device_url(DEVICE))
    device.set_timeout_millis(10000)
    try:
        yield device, client, good, raw, server, peer, executable
    finally:
        server.stop()
        peer.kill()
        db.delete_server(f"Mensurex/{INSTANCE}")
        db.stop()


def test_ten_thousand_inits_with_broken_configurations_in_between(cycling):
    device, client, good, raw, server, peer, executable = cycling
    assert device.state() == ON, device.status()
    healthy = device.status()
    broken = broken_configurations(raw)
    pid = server.proc.pid
    inits, breaks, before = 0, 0, None
    while inits < INITS:
        if before is None and inits >= WARM_UP:
            before = resident_kib(pid)
        if inits % BREAK_EVERY == BREAK_EVERY - 1:
            change, expected = broken[breaks % len(broken)]
            breaks += 1
            client.put_device_property(DEVICE, change)
            device.Init()
            inits += 1
            if expected is None:
                assert device.state() == ON, (change, device.status())
                assert device.status() == healthy
            else:
                assert device.state() == FAULT, change
                # A proxy's failure goes on with the attribute's name and why.
                status = device.status()
                assert any(status == text or status.startswith(text + " for ") for text in expected), change
            client.put_device_property(DEVICE, good)
        device.Init()
        inits += 1
        assert device.state() == ON, (inits, device.status())
        assert device.status() == healthy
    after = resident_kib(pid)

    # Still doing its job after all that.
    device.write_attribute("Value", 9.0)
    assert peer.proxy().read_attribute("double_scalar").value == 4.0
    assert device.read_attribute("Value").value == 9.0
    assert server.alive()
    if not built_with_address_sanitizer(executable):
        assert after - before < 1024, f"resident memory grew by {after - before} KiB over {INITS - WARM_UP} Inits"
