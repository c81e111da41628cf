"""Value's set-point in forwarded events and in Taurus, on a real
MariaDB-backed Tango database (Taurus needs one): the remote's set-point
through the read expression, after a change made on the remote and after a
restart of Mensurex."""

import os

import pytest
import tango

from support.database import peer_served, run_token
from support.event_recorder import EventRecorder
from support.reliability import wait_until

TOKEN = run_token()
PEER_INSTANCE = f"sppeer_{TOKEN}"
SERVER_INSTANCE = f"sptest_{TOKEN}"
PEER = f"test/sppeer_{TOKEN}/1"
DEVICE = f"test/sp_{TOKEN}/forward"  # the peer's pushed_setting, Value not polled


@pytest.fixture(scope="module")
def peer(db):
    with peer_served(db, PEER_INSTANCE, PEER) as shared:
        yield shared


@pytest.fixture(scope="module")
def server(db, peer, mensurex_executable):
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", [DEVICE])
    raw = f"{PEER}/pushed_setting"
    db.client().put_device_property(DEVICE, {"AttributeName_read": raw, "AttributeName_write": raw,
                                             "Variable_name": "x", "Expression_read": "2*x+1",
                                             "Expression_write": "(x-1)/2"})
    try:
        started = {"process": db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-sp.log")}

        def restart():
            started["process"].stop()
            started["process"] = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-sp-again.log")

        yield restart
        started["process"].stop()
    finally:
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")


def test_forwarded_events_carry_the_remotes_set_point(db, peer, server):
    device = db.device_proxy(DEVICE)
    recorder = EventRecorder(device, "Value", tango.EventType.CHANGE_EVENT)
    try:
        assert recorder.wait_for(lambda events: len(events) >= 1)
        peer.proxy().write_attribute("pushed_setting", 3.0)
        assert recorder.wait_for_value(7.0)
        events = [e for e in recorder.events() if e.value == 7.0]
        assert [e.w_value for e in events] == [7.0] * len(events)
        assert not device.is_attribute_polled("Value")
    finally:
        recorder.close()


def test_taurus_shows_the_remotes_set_point_after_a_remote_change_and_a_restart(db, peer, server):
    os.environ["TANGO_HOST"] = db.tango_host
    import taurus
    attribute = taurus.Attribute(db.device_url(DEVICE) + "/value")
    peer.proxy().write_attribute("pushed_setting", 5.0)
    assert wait_until(lambda: attribute.read().wvalue.magnitude == 11.0)

    server()
    assert db.device_proxy(DEVICE).read_attribute("Value").w_value == 11.0
    assert attribute.read(cache=False).wvalue.magnitude == 11.0
    peer.proxy().write_attribute("pushed_setting", -1.0)
    assert wait_until(lambda: attribute.read(cache=False).wvalue.magnitude == -1.0)
