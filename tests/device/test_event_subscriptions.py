"""Subscriptions to Value's events whatever the remote's state: after a power
cut the remote (registered in the database) may come back after Mensurex."""

import time

import pytest
import tango

from database_env import RegisteredPeer, run_token, running_database
from event_recorder import EventRecorder

CHANGE = tango.EventType.CHANGE_EVENT
ARCHIVE = tango.EventType.ARCHIVE_EVENT
TOKEN = run_token()
PEER_INSTANCE = f"subpeer_{TOKEN}"
SERVER_INSTANCE = f"subtest_{TOKEN}"
PEER = f"test/subpeer_{TOKEN}/1"
DEVICE = f"test/sub_{TOKEN}/1"


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    with running_database(tmp_path_factory.mktemp("tango-db")) as database:
        yield database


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
