"""A remote that came back changed: restarted with another data type, without
the attribute, or with it read-only. The device learns the remote attribute
at every connection and whenever its connection failed, converts to the new
type (never the old one), and puts itself in FAULT, trying again with the
back-off, for a remote it cannot serve: the same answer as an Init gives. A
write is one remote call, and a failed one says whether the remote may still
apply it. On a file database with remotes reached without one, and on a real
MariaDB-backed database."""

import collections
import threading
import time

import pytest
import tango

from support.database import RegisteredPeer, run_token
from support.reliability import MAY_STILL_APPLY, Load, load_devices, wait_until
from support.servers import one_attribute
from support.state_status import FAULT, refusal, status_explains_state

ON = tango.DevState.ON
NOTHING_WRITTEN = "nothing was written"
# The longest wait between two attempts to connect, plus the attempt itself
# and a margin for a loaded machine.
RECONNECTION_S = 4 + 6
WARN_LEVEL = 3


def log_file_of(admin, device, path):
    """A file logging target of `device` at level WARN."""
    admin.command_inout("AddLoggingTarget", [device, f"file::{path}"])
    admin.command_inout("SetLoggingLevel", [[WARN_LEVEL], [device]])
    return path


def logged(path, text):
    return path.exists() and text in path.read_text(errors="replace")


def without_retry_note(status):
    return status.split("; connecting again in ")[0]


def changed_line(name, change):
    return f"the remote attribute {name} changed: {change}; what is written to it is converted to what it is now"


def unusable_status(kind, name):
    """The status of a remote that answers but cannot serve, without the
    note of the next attempt."""
    if kind == "without":
        return (f"Initialization error [MENSUREX_ATTRIBUTE_MISSING] for {name}: The device of the remote "
                f"attribute {name} answers, but has no attribute of that name")
    return (f"Initialization error [MENSUREX_REMOTE_READ_ONLY] for {name}: The remote attribute {name} "
            f"is not writable (READ): Value is written through it")


def write_outcome(device, value):
    """'ok', or the description of the failure."""
    try:
        device.write_attribute("Value", value)
        return "ok"
    except tango.DevFailed as failure:
        return " / ".join(f"{e.reason}: {e.desc}" for e in failure.args)


def write_until_acknowledged(device, value, attempts=6):
    """The outcomes of writes of `value` until one is acknowledged. The
    first requests after a remote restarted go over the library's old
    connection (two of them for a remote found through a database, which
    serves the device under a new object key), and the library refuses to
    connect again within a second of a failed attempt: they fail, and say
    whether the remote may still apply them."""
    outcomes = []
    while len(outcomes) < attempts and "ok" not in outcomes:
        if outcomes:
            time.sleep(0.5)
        outcomes.append(write_outcome(device, value))
    assert outcomes[-1] == "ok", "\n".join(outcomes)
    assert all(o == "ok" or MAY_STILL_APPLY in o or NOTHING_WRITTEN in o for o in outcomes), outcomes
    return outcomes


def assert_converted_to_long(device, peer, log, name, first_request):
    """After a restart as DevLong: the first request, whichever it is, finds
    the new connection; the change is logged, and every write that reaches
    the remote is converted to DevLong (7.75 sent as 8, the nearest whole
    number), never as a double."""
    if first_request == "read":
        assert wait_until(lambda: device.read_attribute("Value").value == 0.0)
    outcomes = write_until_acknowledged(device, 7.75)
    received = peer.write_log()
    assert set(received) == {"double_scalar 8"}, received
    assert 1 <= len(received) <= 1 + sum(MAY_STILL_APPLY in o for o in outcomes), (received, outcomes)
    assert peer.proxy().read_attribute("double_scalar").value == 8
    assert device.read_attribute("Value").value == 8.0
    assert status_explains_state(device) == (ON, "The device is in ON state.")
    assert wait_until(lambda: logged(log, changed_line(name, "its type DevDouble became DevLong")))


def assert_unusable_then_served(server, device, peer, log, name, kind, options):
    """FAULT with a true status, both directions out of service, nothing
    written; an Init gives the same answer; the remote fixed, the device
    serves again by itself."""
    # Whichever request meets the new connection first (here a read, or a
    # State request after a read that the remote still answers).
    try:
        device.read_attribute("Value")
    except tango.DevFailed:
        pass
    assert wait_until(lambda: device.state() == FAULT, timeout=5), device.status()
    state, status = status_explains_state(device, name)
    assert without_retry_note(status) == unusable_status(kind, name), status
    assert "; connecting again in " in status
    assert refusal(lambda: device.read_attribute("Value"))[0] == "MENSUREX_DEVICE_FAULT"
    reason, description = refusal(lambda: device.write_attribute("Value", 5.0))
    assert reason == "MENSUREX_DEVICE_FAULT" and "nothing was written (set-point 5)" in description
    assert peer.write_log() == []
    assert wait_until(lambda: logged(log, "the remote can no longer serve: " + unusable_status(kind, name)))
    if kind == "read-only":
        assert logged(log, changed_line(name, "its write type READ_WRITE became READ"))

    # An Init in the same situation gives the same answer.
    device.Init()
    state, init_status = status_explains_state(device, name)
    assert state == FAULT and without_retry_note(init_status) == without_retry_note(status), init_status

    # Fixed seconds later: served again without an Init.
    peer.kill()
    peer.restart()
    assert wait_until(lambda: device.state() == ON, RECONNECTION_S), device.status()
    device.write_attribute("Value", 3.0)
    assert peer.write_log() == ["double_scalar 3.0"]
    assert device.read_attribute("Value").value == 3.0


# (the peer's start-up options once restarted, the kind of change, the
# first request after the restart)
CHANGES = [
    (("--type", "double_scalar=DevLong"), "type", "read"),
    (("--type", "double_scalar=DevLong"), "type", "write"),
    (("--without", "double_scalar"), "without", "read"),
    (("--read-only", "double_scalar"), "read-only", "read"),
]


@pytest.mark.parametrize("options, kind, first_request", CHANGES)
def test_a_remote_that_came_back_changed_is_checked(start_mensurex, start_peer, tmp_path, options, kind,
                                                    first_request):
    peer = start_peer("test/changed/peer")
    name = peer.attribute_name("double_scalar")
    server = start_mensurex({"test/changed/1": one_attribute(name)})
    device = server.proxy("test/changed/1")
    log = log_file_of(server.admin(), "test/changed/1", tmp_path / "device.log")
    assert device.state() == ON, device.status()
    device.write_attribute("Value", 2.5)
    assert peer.write_log() == ["double_scalar 2.5"]

    peer.kill()
    peer.restart(*options)
    if kind == "type":
        assert_converted_to_long(device, peer, log, name, first_request)
    else:
        assert_unusable_then_served(server, device, peer, log, name, kind, options)
    assert server.stop() == 0


@pytest.mark.parametrize("options, kind", [(("--without", "double_scalar"), "without"),
                                           (("--read-only", "double_scalar"), "read-only")])
def test_a_remote_unusable_at_start_is_connected_once_fixed(start_mensurex, start_peer, options, kind):
    # Such a remote used to stay FAULT until an Init.
    peer = start_peer("test/changed/early")
    peer.kill()
    peer.restart(*options)
    name = peer.attribute_name("double_scalar")
    server = start_mensurex({"test/changed/early": one_attribute(name)})
    device = server.proxy("test/changed/early")
    state, status = status_explains_state(device, name)
    assert state == FAULT and without_retry_note(status) == unusable_status(kind, name), status
    time.sleep(2)  # an attempt or two, which find it as it was
    assert without_retry_note(device.status()) == unusable_status(kind, name)
    # Found as it was, it is tried less and less often, as a remote that is
    # down: 1, 2, then every 4 s.
    assert wait_until(lambda: device.status().endswith("; connecting again in 4 s"), 15), device.status()
    assert without_retry_note(device.status()) == unusable_status(kind, name)
    peer.kill()
    peer.restart()
    assert wait_until(lambda: device.state() == ON, RECONNECTION_S), device.status()
    device.write_attribute("Value", 4.0)
    assert peer.write_log() == ["double_scalar 4.0"]
    assert server.stop() == 0


def test_a_write_is_one_remote_call_and_needs_no_reading(start_mensurex, start_peer):
    peer = start_peer("test/changed/calls")
    server = start_mensurex({
        "test/changed/calls": one_attribute(peer.attribute_name("double_scalar"), write="2*x"),
        # Its remote attribute fails every read, and takes writes.
        "test/changed/unreadable": {**one_attribute(peer.attribute_name("double_scalar")),
                                    "AttributeName_write": peer.attribute_name("failing_scalar")},
    })
    device = server.proxy("test/changed/calls")
    remote = peer.proxy()
    reads = remote.ReadCount("double_scalar")
    for value in range(10):
        device.write_attribute("Value", float(value))
    assert remote.ReadCount("double_scalar") == reads
    assert peer.write_log() == [f"double_scalar {2.0 * v!r}" for v in range(10)]

    peer.reset()
    server.proxy("test/changed/unreadable").write_attribute("Value", 6.0)
    assert peer.write_log() == ["failing_scalar 6.0"]
    assert server.stop() == 0


def test_a_write_whose_reply_was_lost_says_the_remote_may_still_apply_it(start_mensurex, start_peer, tmp_path):
    # late_reply_scalar applies a write at once and answers a second later:
    # the peer is killed in between, under the call.
    applied = tmp_path / "applied.log"
    peer = start_peer("test/changed/lost")
    peer.kill()
    peer.restart("--write-log", str(applied))
    # Each call may take a second and more (a third of Remote_timeout).
    server = start_mensurex({"test/changed/lost": {**one_attribute(peer.attribute_name("late_reply_scalar")),
                                                   "Remote_timeout": "6000"}})
    device = server.proxy("test/changed/lost")
    outcome = []
    writer = threading.Thread(target=lambda: outcome.append(write_outcome(device, 4.5)))
    writer.start()
    assert wait_until(lambda: applied.exists() and applied.read_text() == "late_reply_scalar 4.5\n", timeout=5)
    peer.kill()
    writer.join(10)
    assert outcome and outcome[0].startswith("MENSUREX_WRITE_UNCONFIRMED: "), outcome
    assert MAY_STILL_APPLY in outcome[0]

    # Sent to no one while the remote is down: nothing was written, and
    # nothing arrives once it is back.
    for _ in range(3):
        failed = write_outcome(device, 5.5)
        assert NOTHING_WRITTEN in failed and MAY_STILL_APPLY not in failed, failed
    peer.restart("--write-log", str(applied))
    write_until_acknowledged(device, 6.5)
    assert applied.read_text().splitlines() == ["late_reply_scalar 4.5", "late_reply_scalar 6.5"]
    assert server.stop() == 0


def file_log_by_attribute(path):
    received = collections.defaultdict(collections.Counter)
    if path.exists():
        for line in path.read_text().splitlines():
            attribute, value = line.split(" ", 1)
            received[attribute][float(value)] += 1
    return received


def test_writes_under_load_across_kills_of_the_remote_are_accounted_for(start_mensurex, start_peer, tmp_path):
    # The peer appends every write it applies to a file as it applies it, so
    # that the log outlives the kills.
    applied = tmp_path / "applied.log"
    peer = start_peer("test/changed/load")
    peer.kill()
    peer.restart("--write-log", str(applied))
    server = start_mensurex(load_devices(peer))
    with Load(server, clients=8) as load:
        for _ in range(3):
            assert load.wait_for_requests(20, timeout=30)
            peer.kill()
            time.sleep(0.3)
            peer.restart("--write-log", str(applied))
        assert load.wait_for_requests(20, timeout=30)
    assert not load.unexpected()

    received = file_log_by_attribute(applied)
    for route in load.routes:
        clients = [c for c in load.clients if c.route is route]
        acked = collections.Counter(route.written(v) for c in clients for _, v in c.acked)
        may_apply = collections.Counter(route.written(v) for c in clients for v in c.may_apply)
        got = received[route.attribute]
        # Every value is sent by one client once: none may arrive twice.
        assert all(count == 1 for count in got.values()), [v for v, n in got.items() if n > 1][:5]
        assert not acked - got, f"acknowledged but never applied: {list(acked - got)[:5]}"
        unexplained = (got - acked) - may_apply
        assert not unexplained, f"applied, but neither acknowledged nor told 'may still apply': {list(unexplained)}"
    # Every write that failed said which: it may still be applied, or it was not.
    write_failures = [d for c in load.clients for (_, _, op, _), d in zip(c.failures, c.descriptions)
                      if op == "write"]
    assert write_failures, "no write failed: the remote was never killed under a write"
    assert all(MAY_STILL_APPLY in d or NOTHING_WRITTEN in d for d in write_failures), \
        [d for d in write_failures if MAY_STILL_APPLY not in d and NOTHING_WRITTEN not in d][:3]
    assert server.stop() == 0


# On a real database: the remote is found through it, and reconnects
# through it too.
TOKEN = run_token()
PEER_INSTANCE = f"chpeer_{TOKEN}"
SERVER_INSTANCE = f"chtest_{TOKEN}"
PEER = f"test/chpeer_{TOKEN}/1"
DEVICE = f"test/ch_{TOKEN}/1"


@pytest.fixture
def on_database(db, mensurex_executable):
    db.add_server(f"MensurexPeer/{PEER_INSTANCE}", "MensurexPeer", [PEER])
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", [DEVICE])
    peer = RegisteredPeer(db, PEER_INSTANCE, PEER).start()
    try:
        db.client().put_device_property(DEVICE, one_attribute(f"{PEER}/double_scalar"))
        server = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-changed.log")
        try:
            yield db, peer, server
        finally:
            assert server.stop() == 0
    finally:
        peer.stop()
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")
        db.delete_server(f"MensurexPeer/{PEER_INSTANCE}")


def test_on_a_database_a_remote_restarted_changed_is_converted_or_put_in_fault_until_fixed(on_database, tmp_path):
    db, peer, _ = on_database
    name = f"{PEER}/double_scalar"
    device = db.device_proxy(DEVICE)
    log = log_file_of(db.device_proxy(f"dserver/Mensurex/{SERVER_INSTANCE}"), DEVICE, tmp_path / "device.log")
    assert device.state() == ON, device.status()
    device.write_attribute("Value", 2.5)

    peer.stop()
    peer.start("--type", "double_scalar=DevLong")
    outcomes = write_until_acknowledged(device, 7.75)
    log_lines = [line for line in peer.proxy().WriteLog() if line]
    assert set(log_lines) == {"double_scalar 8"}, log_lines
    assert 1 <= len(log_lines) <= 1 + sum(MAY_STILL_APPLY in o for o in outcomes), (log_lines, outcomes)
    assert wait_until(lambda: logged(log, changed_line(name, "its type DevDouble became DevLong")))

    for option, kind in (("--without", "without"), ("--read-only", "read-only")):
        peer.stop()
        peer.start(option, "double_scalar")
        try:
            device.read_attribute("Value")
        except tango.DevFailed:
            pass
        assert wait_until(lambda: device.state() == FAULT, timeout=5), device.status()
        status = device.status()
        assert without_retry_note(status) == unusable_status(kind, name), status
        device.Init()
        assert without_retry_note(device.status()) == without_retry_note(status)

        peer.stop()
        peer.start()
        assert wait_until(lambda: device.state() == ON, RECONNECTION_S), device.status()
        device.write_attribute("Value", 3.0)
        assert [line for line in peer.proxy().WriteLog() if line] == ["double_scalar 3.0"]
