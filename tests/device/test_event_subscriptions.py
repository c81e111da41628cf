"""Value's forwarded events whatever the remote's state: subscriptions made
while the remote (registered in the database) is down, as after a power cut
that brings Mensurex back first, and events back soon after each restart of
the remote."""

import time

import pytest
import tango

from support.database import RegisteredPeer, run_token
from support.event_recorder import EventRecorder

CHANGE = tango.EventType.CHANGE_EVENT
ARCHIVE = tango.EventType.ARCHIVE_EVENT
TOKEN = run_token()
PEER_INSTANCE = f"subpeer_{TOKEN}"
SERVER_INSTANCE = f"subtest_{TOKEN}"
PEER = f"test/subpeer_{TOKEN}/1"
DEVICE = f"test/sub_{TOKEN}/1"


@pytest.fixture
def registered(db, mensurex_executable):
    db.add_server(f"MensurexPeer/{PEER_INSTANCE}", "MensurexPeer", [PEER])
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", [DEVICE])
    raw = f"{PEER}/pushed_scalar"
    db.client().put_device_property(DEVICE, {"AttributeName_read": raw, "AttributeName_write": raw,
                                             "Variable_name": "x", "Expression_read": "2*x+1",
                                             "Expression_write": "(x-1)/2"})
    peer = RegisteredPeer(db, PEER_INSTANCE, PEER)
    try:
        yield peer
    finally:
        peer.stop()
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")
        db.delete_server(f"MensurexPeer/{PEER_INSTANCE}")


def start_after_power_cut(db, peer, mensurex_executable, exported_before):
    """Mensurex starts while its remote is down: never started, or killed
    while the database still names its process."""
    if exported_before:
        peer.start()
        peer.process.proc.kill()
        peer.process.proc.wait()
    return db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-sub.log")


@pytest.mark.parametrize("exported_before", [False, True], ids=["never-started", "killed"])
def test_value_can_be_subscribed_to_while_the_remote_is_down_and_sends_values_once_it_is_back(
        db, registered, mensurex_executable, exported_before):
    peer = registered
    server = start_after_power_cut(db, peer, mensurex_executable, exported_before)
    try:
        device = db.device_proxy(DEVICE)
        assert device.state() == tango.DevState.FAULT
        recorder = EventRecorder(device, "Value", CHANGE, ARCHIVE)
        try:
            assert recorder.wait_for(lambda events: {e.kind for e in events if e.error == "MENSUREX_DEVICE_FAULT"}
                                     == {"change", "archive"}), recorder.events()
            assert not device.is_attribute_polled("Value")
            peer.start()
            peer.proxy().PushChange(5.0)
            for kind in ("change", "archive"):
                assert recorder.wait_for_value(11.0, kind=kind), recorder.events()
            peer.proxy().PushChange(6.0)
            assert recorder.wait_for_value(13.0), recorder.events()
            assert device.state() == tango.DevState.ON
        finally:
            recorder.close()
    finally:
        server.stop()


@pytest.fixture
def forwarding(db, registered, mensurex_executable):
    peer = registered
    peer.start()
    server = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-sub.log")
    try:
        yield peer, db.device_proxy(DEVICE)
    finally:
        server.stop()


def first_value_after(recorder, peer, value, timeout=30):
    """Pushes `value` every 50 ms until it comes back converted; the seconds
    it took, or None."""
    started = time.monotonic()
    while time.monotonic() - started < timeout:
        peer.proxy().PushChange(value)
        if recorder.wait_for_value(2 * value + 1, timeout=0.05):
            return time.monotonic() - started
    return None


def test_events_come_back_after_each_restart_of_the_remote_without_the_librarys_keep_alive(forwarding):
    # Nobody reads Value or asks for State: the device's watch of the remote
    # alone tells the subscribers it is gone, and renews the subscription
    # once it is back, before the library's keep-alive would (about 10 s),
    # which therefore never reports an API_EventTimeout.
    peer, device = forwarding
    recorder = EventRecorder(device, "Value", CHANGE, ARCHIVE)
    try:
        assert first_value_after(recorder, peer, 1.0) is not None
        delays = []
        for restart in range(10):
            recorder.clear()
            peer.stop()
            assert recorder.wait_for(lambda events: {e.kind for e in events if e.error} == {"change", "archive"},
                                     timeout=5), recorder.events()
            peer.start()
            delays.append(first_value_after(recorder, peer, float(10 + restart)))
            assert delays[-1] is not None, recorder.events()
            assert not any(e.error == "API_EventTimeout" for e in recorder.events()), (delays, recorder.events())
        print("seconds from each restart to the first value:", [round(d, 2) for d in delays])
    finally:
        recorder.close()
