"""A client subscribed to the change and archive events of two devices, one
whose Value is polled and one that forwards its remote's events, subscribes
once more while the remote is down, and stays subscribed after it is back.

Clients of a server on a file database (any "#dbase=no" server, Mensurex or
a plain PyTango device alike) die with SIGSEGV some 22 s after subscribing,
in libtango 9.3.4's keep-alive thread, whatever the remote does (Mensurex(1),
FORWARDED REMOTE EVENTS, Limits): the last test shows it on the peer alone.
Through a database, the client must live on and every event it gets must be
one a client library can take: a scalar double, or an error with a whole
stack.

The client runs in a process of its own (support/subscriber_process.py), so
that a crash of its library shows as its death."""

import math
import signal

import pytest
import tango

from support.database import peer_served, run_token
from support.servers import nodb_env
from support.subscriber_process import SubscriberProcess
from support.reliability import wait_until

TOKEN = run_token()
PEER_INSTANCE = f"resubpeer_{TOKEN}"
SERVER_INSTANCE = f"resub_{TOKEN}"
PEER = f"test/resubpeer_{TOKEN}/1"
POLLED = f"test/resub_{TOKEN}/polled"     # double_scalar, which offers no events: Value polled
FORWARD = f"test/resub_{TOKEN}/forward"   # pushed_scalar: its events forwarded, Value not polled
DEVICES = (POLLED, FORWARD)
# Longer than the 22 s after which the library's keep-alive thread crashed
# the clients of a server without a database.
CLIENT_LIFE_S = 35
SEVERITIES = {"ERR", "WARN", "PANIC"}


@pytest.fixture(scope="module")
def peer(db):
    with peer_served(db, PEER_INSTANCE, PEER) as shared:
        yield shared


@pytest.fixture(scope="module")
def server(db, peer, mensurex_executable):
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", list(DEVICES))
    client = db.client()
    try:
        for device, attribute in ((POLLED, "double_scalar"), (FORWARD, "pushed_scalar")):
            raw = f"{PEER}/{attribute}"
            client.put_device_property(device, {"AttributeName_read": raw, "AttributeName_write": raw,
                                                "Variable_name": "x", "Expression_read": "2*x+1",
                                                "Expression_write": "(x-1)/2"})
        client.put_device_property(POLLED, {"polled_attr": ["value", "100"]})
        client.put_device_attribute_property(POLLED, {"Value": {"abs_change": ["1"], "archive_abs_change": ["1"]}})
        process = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-resub.log")
        yield process
        process.stop()
    finally:
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")


def set_remote(peer, raw):
    """Gives both remote attributes the reading `raw`."""
    remote = peer.proxy()
    remote.write_attribute("double_scalar", raw)
    remote.PushChange(raw)


def got(subscriptions, condition):
    """A condition on the events: that each subscription of `subscriptions`
    received an event for which condition(event) holds."""
    return lambda events: subscriptions <= {e["subscription"] for e in events if condition(e)}


def shows(value):
    return lambda e: "errors" not in e and e["value"] == value


def unsound(event):
    """What a client library could not take in `event`, or None."""
    if "errors" in event:
        stack = event["errors"]
        if not stack:
            return "an error event without an error"
        for error in stack:
            if not (error["reason"] and error["desc"] and error["origin"]) or error["severity"] not in SEVERITIES:
                return f"an incomplete error {error}"
        return None
    if not event["tango_double"] or event["format"] != "SCALAR" or event["dims"] != [1, 0]:
        return f"not a scalar double: {event['type']} {event['format']} {event['dims']}"
    if not isinstance(event["value"], float) or not math.isfinite(event["value"]):
        return f"no number: {event['value']!r}"
    return None


def test_a_client_subscribing_again_while_the_remote_is_down_lives_on_with_sound_events(db, peer, server):
    first, both = set(range(4)), set(range(8))
    subscriber = SubscriberProcess([db.device_url(device) for device in DEVICES], db.env())
    try:
        assert subscriber.subscribe(4), subscriber.output()
        set_remote(peer, 1.0)
        assert subscriber.wait_for(got(first, shows(3.0))), subscriber.events

        peer.stop()
        assert subscriber.wait_for(got(first, lambda e: "errors" in e)), subscriber.events
        assert subscriber.subscribe(8), subscriber.output()
        # A subscription made while the remote is down starts with an error.
        assert subscriber.wait_for(got(both - first, lambda e: "errors" in e)), subscriber.events

        peer.start()
        assert wait_until(lambda: set_remote(peer, 5.0) or subscriber.wait_for(got(both, shows(11.0)), 1),
                          timeout=60), subscriber.events
        # The client outlives what killed the clients of a server without a
        # database, and every subscription still follows the remote.
        assert not subscriber.ends_within(CLIENT_LIFE_S), subscriber.output()
        set_remote(peer, 7.0)
        assert subscriber.wait_for(got(both, shows(15.0))), subscriber.events
    finally:
        status = subscriber.quit()
    assert status == 0, f"the client ended with {status}:\n{subscriber.output()}"
    events = subscriber.events
    assert {e["subscription"] for e in events} == both
    assert [(e, unsound(e)) for e in events if unsound(e)] == []
    # Only the remote's readings, converted: the peer starts at 0 (Value 1).
    assert {e["value"] for e in events if "errors" not in e} <= {1.0, 3.0, 11.0, 15.0}
    for number in both:
        times = [e["time"] for e in events if e["subscription"] == number and "errors" not in e]
        assert times == sorted(times), (number, times)


def test_the_library_itself_kills_the_clients_of_a_plain_device_without_a_database(start_peer):
    # What Mensurex(1) names a limit of libtango 9.3.4, shown without
    # Mensurex: the peer, a plain PyTango device, served without a database;
    # nothing else happens. Should a new libtango keep the client alive, the
    # limit in Mensurex(1) must go.
    plain = start_peer("test/resubplain/1")
    subscriber = SubscriberProcess([f"tango://127.0.0.1:{plain.port}/{plain.device}#dbase=no"], nodb_env(),
                                   attribute="pushed_scalar")
    try:
        assert subscriber.subscribe(2), subscriber.output()
        plain.proxy().PushChange(4.0)
        assert subscriber.wait_for(got({0, 1}, shows(4.0))), subscriber.events
        assert subscriber.ends_within(CLIENT_LIFE_S + 10)
    finally:
        status = subscriber.quit()
    assert status == -signal.SIGSEGV, subscriber.output()
