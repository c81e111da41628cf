"""A forwarding device whose first subscriptions to its remote's change
events are lost on the way, on a real MariaDB-backed Tango database: the
remote (the PyTango peer) is reached through a relay (support/giop_relay.py)
that loses the first requests of the subscription to pushed_scalar whole,
as a lossy link did at start-up, so that each times out. The device makes
the subscription again by itself, after a back-off, while Value's
subscribers see what they see of a device that forwards nothing yet; two
devices on the attribute share the one subscription, and a subscription
refused for what the attribute is (no events configured) is never asked
again."""

import time

import pytest
import tango

from support.database import run_token
from support.event_recorder import EventRecorder, without_repeats
from support.giop_relay import RelayProcess
from support.ports import free_port
from support.processes import READY_LINE, Process
from support.reliability import wait_until
from support.servers import PEER_SCRIPT, PYTHON

CHANGE = tango.EventType.CHANGE_EVENT
TOKEN = run_token()
PEER_INSTANCE = f"srpeer_{TOKEN}"
SERVER_INSTANCE = f"srtest_{TOKEN}"
PEER = f"test/srpeer_{TOKEN}/1"
FORWARD = f"test/sr_{TOKEN}/forward"   # pushed_scalar
SECOND = f"test/sr_{TOKEN}/second"     # pushed_scalar too, joins while it is retried
REFUSED = f"test/sr_{TOKEN}/refused"   # double_scalar: no events configured, refused
SUBSCRIBE = b"ZmqEventSubscriptionChange"
SUBSCRIBE_PUSHED = (SUBSCRIBE, b"pushed_scalar")
SUBSCRIBE_REFUSED = (SUBSCRIBE, b"double_scalar")
# Lost subscriptions: the device tries at start-up, then 1, 2 and 4 s after
# each failure.
LOST = 3
BURST = 50


@pytest.fixture(scope="module")
def site(db, mensurex_executable):
    peer_port, relay_port = free_port(), free_port()
    relay = RelayProcess(db.workdir, relay_port, peer_port, lose={SUBSCRIBE_PUSHED: LOST}, watch=[SUBSCRIBE_REFUSED])
    db.add_server(f"MensurexPeer/{PEER_INSTANCE}", "MensurexPeer", [PEER])
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", [FORWARD, SECOND, REFUSED])
    peer = server = None
    try:
        peer = Process([PYTHON, str(PEER_SCRIPT), PEER_INSTANCE, "-ORBendPoint", f"giop:tcp:127.0.0.1:{peer_port}",
                        "-ORBendPointPublish", f"giop:tcp:127.0.0.1:{relay_port}"],
                       db.workdir / "peer-relayed.log", env=db.env())
        peer.wait_for_output(READY_LINE)
        client = db.client()
        for device, attribute in ((FORWARD, "pushed_scalar"), (SECOND, "pushed_scalar"), (REFUSED, "double_scalar")):
            raw = f"{PEER}/{attribute}"
            client.put_device_property(device, {"AttributeName_read": raw, "AttributeName_write": raw,
                                                "Variable_name": "x", "Expression_read": "x",
                                                "Expression_write": "x"})
        server = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-retry.log")
        started = time.monotonic()
        yield relay, started
    finally:
        for process in (server, peer):
            if process is not None:
                process.stop()
        relay.close()
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")
        db.delete_server(f"MensurexPeer/{PEER_INSTANCE}")


def refusal_of_subscription(proxy):
    """The reason Tango gives a client subscribing to Value's change events,
    or None when it takes the subscription."""
    try:
        proxy.unsubscribe_event(proxy.subscribe_event("Value", CHANGE, lambda event: None))
        return None
    except tango.DevFailed as failure:
        return failure.args[0].reason


def subscribed_recorder(proxy, timeout=30):
    """A recorder of Value's change events, once Tango takes the subscription."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return EventRecorder(proxy, "Value", CHANGE)
        except tango.DevFailed:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def test_subscriptions_lost_at_start_up_are_made_again_by_the_device(db, site):
    relay, _ = site
    forward, second = db.device_proxy(FORWARD), db.device_proxy(SECOND)
    # The first subscription was lost while the server started, and the
    # next comes only after a back-off: meanwhile Value's subscribers are
    # refused as those of the device that forwards nothing.
    assert relay.lost(SUBSCRIBE_PUSHED) >= 1
    refused_reason = refusal_of_subscription(db.device_proxy(REFUSED))
    assert refused_reason is not None
    assert refusal_of_subscription(forward) == refused_reason
    assert forward.state() == tango.DevState.ON
    assert forward.read_attribute("Value").value == 0.0

    recorders = [subscribed_recorder(device) for device in (forward, second)]
    try:
        assert relay.lost(SUBSCRIBE_PUSHED) == LOST
        # One subscription for both devices: the second never made one of
        # its own while the first was retried.
        assert relay.seen(SUBSCRIBE_PUSHED) == LOST + 1
        for recorder in recorders:
            assert recorder.wait_for(lambda events: len(events) >= 1), recorder.events()
        peer = db.device_proxy(PEER)
        peer.PushBurst([BURST, 50])
        assert wait_until(lambda: not peer.BurstRunning(), timeout=30)
        for recorder in recorders:
            assert recorder.wait_for_value(float(BURST - 1)), recorder.events()
            kept = [e for e in without_repeats(recorder.events()) if e.value is not None and e.value >= 0]
            errors = [e for e in recorder.events() if e.error is not None]
            assert errors == []
            values = [e.value for e in kept]
            # The reading of the subscription (0), then every value of the
            # burst in order.
            assert values[-BURST:] == [float(i) for i in range(BURST)], values
    finally:
        for recorder in recorders:
            recorder.close()


def test_a_refused_subscription_is_never_asked_again(db, site):
    relay, started = site
    # Past the back-offs a retried subscription would have had (1 + 2 + 4 s).
    time.sleep(max(0.0, started + 8 - time.monotonic()))
    assert relay.seen(SUBSCRIBE_REFUSED) == 1
    assert refusal_of_subscription(db.device_proxy(REFUSED)) is not None
