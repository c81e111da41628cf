"""The state a client sees: the remote devices' states, read on every request."""

import time

import pytest
import tango

from support.servers import PeerServer
from support.state_status import status_explains_state

S = tango.DevState


@pytest.fixture(scope="module")
def setup(mensurex_factory):
    reader = PeerServer("test/state/reader")
    writer = PeerServer("test/state/writer")
    r = reader.attribute_name("double_scalar")
    w = writer.attribute_name("double_scalar")
    expressions = {"Variable_name": "x", "Expression_read": "x", "Expression_write": "x"}
    server = mensurex_factory({
        "test/state/both": {"AttributeName_read": r, "AttributeName_write": w, **expressions},
        "test/state/readonly": {"AttributeName_read": r, **expressions},
        "test/state/writeonly": {"AttributeName_write": w, **expressions},
        "test/state/neither": dict(expressions),
        "test/state/misconfigured": {"AttributeName_read": r, "AttributeName_write": w,
                                     "Variable_name": "x", "Expression_read": "x"},
    })
    yield server, reader, writer
    reader.kill()
    writer.kill()


@pytest.fixture
def peers(setup):
    server, reader, writer = setup
    yield server, reader, writer
    for peer in (reader, writer):
        if not peer.process.alive:
            peer.restart()
        peer.reset()


@pytest.mark.parametrize("read_state, write_state, expected", [
    (S.ON, S.ON, S.ON),
    (S.ON, S.ALARM, S.ALARM),      # read side ON: the write side decides
    (S.ON, S.MOVING, S.MOVING),
    (S.MOVING, S.ON, S.MOVING),    # read side not ON: its state
    (S.FAULT, S.ALARM, S.FAULT),
    (S.STANDBY, S.OFF, S.STANDBY),
])
def test_state_combines_both_remote_states(peers, read_state, write_state, expected):
    server, reader, writer = peers
    reader.proxy().SetState(read_state)
    writer.proxy().SetState(write_state)
    device = server.proxy("test/state/both")
    assert device.state() == expected
    # The status says whose state it is.
    state, status = status_explains_state(device)
    assert state == expected
    if expected != S.ON:
        side = reader if read_state != S.ON else writer
        assert status == (f"The device is in {expected} state: the state of the device of the remote attribute "
                          f"{side.attribute_name('double_scalar')}.")


def test_write_side_is_not_asked_when_the_read_side_is_not_on(peers):
    server, reader, writer = peers
    reader.proxy().SetState(S.MOVING)
    writer.kill()
    assert server.proxy("test/state/both").state() == S.MOVING


def test_missing_proxy_falls_back_to_the_other_one(peers):
    server, reader, writer = peers
    reader.proxy().SetState(S.ALARM)
    writer.proxy().SetState(S.STANDBY)
    assert server.proxy("test/state/readonly").state() == S.ALARM
    assert server.proxy("test/state/writeonly").state() == S.STANDBY
    # Neither proxy: the device's own stored state, untouched by a
    # successful initialisation.
    assert server.proxy("test/state/neither").state() == S.UNKNOWN


def test_failed_initialisation_shows_fault_whatever_the_remote_states(peers):
    server, _, _ = peers
    device = server.proxy("test/state/misconfigured")
    assert device.state() == S.FAULT
    assert device.status() == "expression_write for writing properties is missing..."


def test_unreachable_remote_device_shows_fault_and_recovers(peers):
    server, reader, _ = peers
    device = server.proxy("test/state/both")
    reader.kill()
    assert device.state() == S.FAULT
    state, status = status_explains_state(device, reader.attribute_name("double_scalar"))
    assert state == S.FAULT and "cannot be asked for its state" in status
    reader.restart()
    # The library waits a second before it retries a failed connection.
    deadline = time.monotonic() + 10
    while device.state() != S.ON and time.monotonic() < deadline:
        time.sleep(0.2)
    assert device.state() == S.ON
