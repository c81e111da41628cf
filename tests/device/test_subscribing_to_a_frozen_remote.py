"""An Init whose subscription to the remote's change events meets a remote
that froze in the middle of it, on a real MariaDB-backed Tango database: the
remote (the PyTango peer) is reached through a relay (support/giop_relay.py)
that, from the subscription's request to the remote's admin device on, loses
every request, as a process stopped (SIGSTOP) at that moment would. The Init
waits for the subscription at most the device's Remote_timeout and returns
with the state and status of a remote that does not answer; the subscription
goes on without the device, and once the remote answers again the device
forwards its events without another Init."""

import re

import pytest
import tango

from support.database import run_token
from support.event_recorder import EventRecorder
from support.giop_relay import RelayProcess
from support.ports import free_port
from support.processes import READY_LINE, Process
from support.reliability import wait_until
from support.servers import PEER_SCRIPT, PYTHON

CHANGE = tango.EventType.CHANGE_EVENT
TOKEN = run_token()
PEER_INSTANCE = f"fzpeer_{TOKEN}"
SERVER_INSTANCE = f"fzsub_{TOKEN}"
PEER = f"test/fzpeer_{TOKEN}/1"
DEVICE = f"test/fzsub_{TOKEN}/forward"
SUBSCRIBE_PUSHED = (b"ZmqEventSubscriptionChange", b"pushed_scalar")
REMOTE_TIMEOUT_MS = 300
# A hang detector only: the Init waits for the subscription at most
# REMOTE_TIMEOUT_MS.
INIT_HANG_BOUND_MS = 10000


def properties(attribute):
    raw = f"{PEER}/{attribute}"
    return {"AttributeName_read": raw, "AttributeName_write": raw, "Variable_name": "x",
            "Expression_read": "x", "Expression_write": "x", "Remote_timeout": str(REMOTE_TIMEOUT_MS)}


@pytest.fixture(scope="module")
def site(db, mensurex_executable):
    peer_port, relay_port = free_port(), free_port()
    relay = RelayProcess(db.workdir, relay_port, peer_port, freeze_at=SUBSCRIBE_PUSHED)
    db.add_server(f"MensurexPeer/{PEER_INSTANCE}", "MensurexPeer", [PEER])
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", [DEVICE])
    peer = server = None
    try:
        peer = Process([PYTHON, str(PEER_SCRIPT), PEER_INSTANCE, "-ORBendPoint", f"giop:tcp:127.0.0.1:{peer_port}",
                        "-ORBendPointPublish", f"giop:tcp:127.0.0.1:{relay_port}"],
                       db.workdir / "peer-frozen-subscription.log", env=db.env())
        peer.wait_for_output(READY_LINE)
        # At start-up the device reads an attribute without change events:
        # its subscription is refused, and nothing freezes the relay yet.
        db.client().put_device_property(DEVICE, properties("double_scalar"))
        server = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-frozen-subscription.log")
        yield relay
    finally:
        relay.thaw()
        for process in (server, peer):
            if process is not None:
                process.stop()
        relay.close()
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")
        db.delete_server(f"MensurexPeer/{PEER_INSTANCE}")


def test_an_init_whose_remote_freezes_during_the_subscription_returns_and_forwards_once_it_answers(db, site):
    relay = site
    device = db.device_proxy(DEVICE, timeout_ms=INIT_HANG_BOUND_MS)
    assert wait_until(lambda: device.state() == tango.DevState.ON), device.status()
    assert relay.frozen_lost() == 0

    db.client().put_device_property(DEVICE, properties("pushed_scalar"))
    device.Init()  # a client timeout here is an Init held by the subscription
    # The remote froze in the middle of the subscription the Init began.
    assert relay.frozen_lost() >= 1
    status = device.status()
    assert device.state() == tango.DevState.FAULT, status
    # What a remote that stopped answering gives: a state request or the
    # back-off after a call that met the bound.
    assert re.match(rf"The remote attribute {PEER}/pushed_scalar did not answer (a state request )?within "
                    rf"{REMOTE_TIMEOUT_MS} ms", status), status

    relay.thaw()
    # No Init: the device is served again, and the subscription the frozen
    # remote held up is made by the server itself.
    assert wait_until(lambda: device.state() == tango.DevState.ON, timeout=30), device.status()
    recorder = None
    try:
        assert wait_until(lambda: subscribed(device) is not None, timeout=30)
        recorder = EventRecorder(device, "Value", CHANGE)
        peer = db.device_proxy(PEER)
        assert wait_until(lambda: pushed_and_forwarded(peer, recorder, 5.0), timeout=30), recorder.events()
    finally:
        if recorder is not None:
            recorder.close()


def subscribed(device):
    """Tango's reason for refusing a subscription to Value's change events,
    None once it takes one: an unpolled Value takes it only while the device
    forwards its remote's events."""
    try:
        device.unsubscribe_event(device.subscribe_event("Value", CHANGE, lambda event: None))
        return True
    except tango.DevFailed:
        return None


def pushed_and_forwarded(peer, recorder, value):
    peer.PushChange(value)
    return recorder.wait_for_value(value, timeout=1.0)
