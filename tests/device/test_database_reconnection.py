"""A remote that is down when Mensurex starts, on a real MariaDB-backed Tango
database: its server is registered but not running (its device not
exported). The devices connect by themselves once it runs, a polled Value's
subscribers get error events and then values, and forwarded events resume
after an Init made while the remote was down. No Init is sent to recover."""


import pytest
import tango

from support.database import RegisteredPeer, run_token
from support.event_recorder import EventRecorder
from support.reliability import wait_until
from support.state_status import CONNECTION_FAILED, FAULT, refusal, status_explains_state

CHANGE = tango.EventType.CHANGE_EVENT
PERIODIC = tango.EventType.PERIODIC_EVENT
ON = tango.DevState.ON
TOKEN = run_token()
PEER_INSTANCE = f"rcpeer_{TOKEN}"
SERVER_INSTANCE = f"rctest_{TOKEN}"
PEER = f"test/rcpeer_{TOKEN}/1"
POLLED = f"test/rc_{TOKEN}/polled"    # double_scalar, Value polled by property
FORWARD = f"test/rc_{TOKEN}/forward"  # pushed_scalar, Value's events forwarded
# The longest wait between two attempts, the attempt and a margin.
RECONNECTION_S = 4 + 6


@pytest.fixture(scope="module")
def setup(db, mensurex_executable):
    db.add_server(f"MensurexPeer/{PEER_INSTANCE}", "MensurexPeer", [PEER])
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", [POLLED, FORWARD])
    peer = RegisteredPeer(db, PEER_INSTANCE, PEER)
    try:
        client = db.client()
        for device, attribute in ((POLLED, "double_scalar"), (FORWARD, "pushed_scalar")):
            raw = f"{PEER}/{attribute}"
            client.put_device_property(device, {"AttributeName_read": raw, "AttributeName_write": raw,
                                                "Variable_name": "x", "Expression_read": "2*x+1",
                                                "Expression_write": "(x-1)/2"})
        client.put_device_property(POLLED, {"polled_attr": ["value", "200"]})
        client.put_device_attribute_property(POLLED, {"Value": {"event_period": ["300"]}})
        server = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-reconnection.log")
        yield db, peer, server
        server.stop()
    finally:
        peer.stop()
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")
        db.delete_server(f"MensurexPeer/{PEER_INSTANCE}")


def push_until_forwarded(peer, changes, raw, value):
    """Pushes the remote change `raw` until Value's change event `value`
    arrives. The remote's publisher takes a new subscription in on its own
    time: on a loaded machine a change pushed just after the device
    subscribed (here, just after it connected) may be dropped by the remote
    (README, "Forwarded remote events"); the next one is not."""
    for _ in range(5):
        peer.proxy().PushChange(raw)
        if changes.wait_for_value(value, timeout=3):
            return True
    return False


def test_remote_started_after_mensurex_is_served_and_forwarded_without_init(setup):
    db, peer, _ = setup
    polled, forward = db.device_proxy(POLLED), db.device_proxy(FORWARD)
    for proxy, attribute in ((polled, "double_scalar"), (forward, "pushed_scalar")):
        state, status = status_explains_state(proxy, f"{PEER}/{attribute}")
        assert state == FAULT and status.startswith(CONNECTION_FAILED), status
        assert refusal(lambda: proxy.read_attribute("Value"))[0] == "MENSUREX_DEVICE_FAULT"

    periodic = EventRecorder(polled, "Value", PERIODIC)
    try:
        assert periodic.wait_for(lambda events: any(e.error == "MENSUREX_DEVICE_FAULT" for e in events))
        peer.start()
        peer.proxy().write_attribute("double_scalar", 3.0)
        assert periodic.wait_for_value(7.0, timeout=RECONNECTION_S)
    finally:
        periodic.close()
    assert wait_until(lambda: forward.state() == ON, RECONNECTION_S), forward.status()
    assert status_explains_state(forward) == (ON, "The device is in ON state.")

    # Forwarded now: no polling, one change event per remote event.
    changes = EventRecorder(forward, "Value", CHANGE)
    try:
        assert not forward.is_attribute_polled("Value")
        assert push_until_forwarded(peer, changes, 5.0, 11.0)

        # The remote goes away and the device is initialised meanwhile: its
        # subscribers are told, and served again once the remote is back.
        peer.stop()
        forward.Init()
        assert changes.wait_for(lambda events: any(e.error == "MENSUREX_DEVICE_FAULT" for e in events))
        assert status_explains_state(forward, f"{PEER}/pushed_scalar")[0] == FAULT
        peer.start()
        assert wait_until(lambda: forward.state() == ON, RECONNECTION_S), forward.status()
        assert push_until_forwarded(peer, changes, 6.0, 13.0)
        assert forward.read_attribute("Value").value == 13.0
    finally:
        changes.close()
