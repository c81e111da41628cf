"""Forwarded events for every device of a server on one remote attribute
(one subscription, fanned out), whatever the attribute's spelling, across
Inits of some of them; Value's own criteria on forwarded events; no repeat
of an already-sent reading at an Init. On a real MariaDB-backed database:
the peer is registered there, as forwarding needs."""

import time

import pytest
import tango

from support.database import peer_served, run_token
from support.event_recorder import EventRecorder, without_repeats
from support.reliability import wait_until

CHANGE = tango.EventType.CHANGE_EVENT
ARCHIVE = tango.EventType.ARCHIVE_EVENT
TOKEN = run_token()
PEER_INSTANCE = f"fanpeer_{TOKEN}"
SERVER_INSTANCE = f"fantest_{TOKEN}"
PEER = f"test/fanpeer_{TOKEN}/1"
PLAIN = [f"test/fan_{TOKEN}/{i:02d}" for i in range(20)]
# The same remote attribute, named otherwise.
SPELLED = {f"test/fan_{TOKEN}/explicit": lambda db: f"tango://{db.tango_host}/{PEER}/pushed_scalar",
           f"test/fan_{TOKEN}/localhost": lambda db: f"tango://localhost:{db.port}/{PEER}/pushed_scalar",
           f"test/fan_{TOKEN}/upper": lambda db: f"{PEER.upper()}/Pushed_Scalar"}
CRITERIA = f"test/fan_{TOKEN}/criteria"   # Value = x, criteria set by each test
REPEATS = f"test/fan_{TOKEN}/repeats"     # Value = 2*x+1, Inits only


@pytest.fixture(scope="module")
def peer(db):
    with peer_served(db, PEER_INSTANCE, PEER) as shared:
        yield shared


@pytest.fixture(scope="module")
def server(db, peer, mensurex_executable):
    names = PLAIN + list(SPELLED) + [CRITERIA, REPEATS]
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", names)
    client = db.client()
    try:
        for name in names:
            raw = SPELLED[name](db) if name in SPELLED else f"{PEER}/pushed_scalar"
            client.put_device_property(name, {"AttributeName_read": raw, "AttributeName_write": raw,
                                              "Variable_name": "x",
                                              "Expression_read": "x" if name == CRITERIA else "2*x+1",
                                              "Expression_write": "x"})
        process = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-fan-out.log")
        yield process
        assert process.alive(), process.output()
        process.stop()
    finally:
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")


def test_every_device_on_the_remote_forwards_every_event_in_order_across_inits_of_others(db, peer, server):
    # Two plain names and every other spelling are re-initialised in a loop
    # while the remote streams: with one subscription per spelling, an Init
    # of one silenced the others.
    restarted = PLAIN[:2] + list(SPELLED)
    steady = PLAIN[2:]
    recorders = {name: EventRecorder(db.device_proxy(name), "Value", CHANGE) for name in steady + restarted}
    try:
        for recorder in recorders.values():
            assert recorder.wait_for(lambda events: len(events) >= 1)
            recorder.clear()
        count = 600
        peer.proxy().PushBurst([count, 200])
        proxies = [db.device_proxy(name) for name in restarted]
        inits = 0
        while peer.proxy().BurstRunning():
            proxies[inits % len(proxies)].Init()
            inits += 1
        assert inits >= 20
        last = 2 * (count - 1) + 1
        for name, recorder in recorders.items():
            assert recorder.wait_for_value(last, timeout=30), (name, recorder.values()[-3:], len(recorder.events()))
        for name in steady:
            events = without_repeats(recorders[name].events())
            assert [e.error for e in events] == [None] * count, name
            assert [e.value for e in events] == [2 * i + 1 for i in range(count)], name
        for name in restarted:
            values = [e.value for e in without_repeats(recorders[name].events()) if e.error is None]
            assert values == sorted(values), name
    finally:
        for recorder in recorders.values():
            recorder.close()


def set_criteria(proxy, **criteria):
    cfg = proxy.get_attribute_config_ex("Value")[0]
    ch, arch = cfg.events.ch_event, cfg.events.arch_event
    ch.abs_change = criteria.get("abs_change", "Not specified")
    ch.rel_change = criteria.get("rel_change", "Not specified")
    arch.archive_abs_change = criteria.get("archive_abs_change", "Not specified")
    arch.archive_rel_change = criteria.get("archive_rel_change", "Not specified")
    arch.archive_period = criteria.get("archive_period", "Not specified")
    proxy.set_attribute_config(cfg)


def after(values, first):
    """The values from the first `first` on, with repeats in a row dropped
    (the client library may deliver an event again)."""
    values = values[values.index(first):]
    return [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]


# From 100 on, the remote sends these; the criteria let through the ones
# listed after them.
@pytest.mark.parametrize("kind, criteria, sent, passed", [
    (CHANGE, {"abs_change": "10"}, [100, 101, 105, 112, 113, 130], [100, 112, 130]),
    (CHANGE, {"rel_change": "10"}, [100, 105, 109, 111, 115, 125], [100, 111, 125]),
    (ARCHIVE, {"archive_abs_change": "10"}, [100, 101, 105, 112, 113, 130], [100, 112, 130]),
    (ARCHIVE, {"archive_rel_change": "10"}, [100, 105, 109, 111, 115, 125], [100, 111, 125]),
    (CHANGE, {}, [100, 101, 105, 112], [100, 101, 105, 112]),
], ids=["absolute", "relative", "archive-absolute", "archive-relative", "none"])
def test_values_criteria_throttle_its_forwarded_events(db, peer, server, kind, criteria, sent, passed):
    value = db.device_proxy(CRITERIA)
    set_criteria(value, **criteria)
    recorder = EventRecorder(value, "Value", kind)
    try:
        peer.proxy().PushChange(-1000.0)
        assert recorder.wait_for_value(-1000.0)
        for v in sent:
            peer.proxy().PushChange(float(v))
        # The last one sent passes every criterion: once it came, all came.
        assert recorder.wait_for_value(float(sent[-1]))
        assert after(recorder.values(), float(sent[0])) == passed
    finally:
        recorder.close()
        set_criteria(value)


def test_the_archive_period_sends_records_of_an_unchanged_forwarded_value(db, peer, server):
    value = db.device_proxy(CRITERIA)
    set_criteria(value, archive_abs_change="1000", archive_period="500")
    recorder = EventRecorder(value, "Value", ARCHIVE)
    try:
        peer.proxy().PushChange(-3000.0)
        assert recorder.wait_for_value(-3000.0)
        peer.proxy().PushChange(-2999.0)
        recorder.clear()
        # Without a change, a record every 500 ms: the value as it stands.
        time.sleep(2.2)
        assert 3 <= len(recorder.events()) <= 6, recorder.events()
        assert set(recorder.values()) == {-2999.0}
    finally:
        recorder.close()
        set_criteria(value)
    # Without a period, no record comes without a change.
    recorder = EventRecorder(value, "Value", ARCHIVE)
    try:
        assert recorder.wait_for(lambda events: len(events) >= 1)
        recorder.clear()
        assert not recorder.wait_for(lambda events: len(events) >= 1, timeout=1.5)
    finally:
        recorder.close()


def test_an_init_sends_no_repeat_of_the_reading_already_sent(db, peer, server):
    repeats = db.device_proxy(REPEATS)
    recorders = [EventRecorder(repeats, "Value", kind) for kind in (CHANGE, ARCHIVE)]
    try:
        for recorder in recorders:
            assert recorder.wait_until_live(peer.proxy().PushChange, lambda x: 2 * x + 1, 40.0), recorder.events()
        peer.proxy().PushChange(50.0)
        for recorder in recorders:
            assert recorder.wait_for_value(101.0)
            recorder.clear()
        for _ in range(20):
            repeats.Init()
        # Long enough for the last Init's first and confirming readings.
        for recorder in recorders:
            assert not recorder.wait_for(lambda events: len(events) >= 1, timeout=1.5), recorder.events()
        # A new conversion of the same reading is news.
        db.client().put_device_property(REPEATS, {"Expression_read": "3*x"})
        repeats.Init()
        for recorder in recorders:
            assert recorder.wait_for_value(150.0)
        peer.proxy().PushChange(51.0)
        for recorder in recorders:
            assert recorder.wait_for_value(153.0)
    finally:
        db.client().put_device_property(REPEATS, {"Expression_read": "2*x+1"})
        for recorder in recorders:
            recorder.close()


def test_a_forwarded_reading_without_a_value_ends_the_alarm_state(db, peer, server):
    # State is ALARM while Value's last reading is in alarm; a forwarded
    # event of a reading without a value leaves Value with none, so the
    # alarm of the reading before must not stay.
    repeats = db.device_proxy(REPEATS)
    remote = peer.proxy()
    recorder = EventRecorder(repeats, "Value", CHANGE)
    try:
        remote.SetReading([float(tango.AttrQuality.ATTR_ALARM), 0.0])
        remote.PushChange(60.0)
        assert wait_until(lambda: repeats.state() == tango.DevState.ALARM, timeout=10), repeats.status()
        remote.SetReading([float(tango.AttrQuality.ATTR_INVALID), 0.0])
        remote.PushChange(61.0)
        assert recorder.wait_for(lambda events: any(e.error for e in events), timeout=10), recorder.events()
        assert wait_until(lambda: repeats.state() == tango.DevState.ON, timeout=10), repeats.status()
    finally:
        remote.SetReading([float(tango.AttrQuality.ATTR_VALID), 0.0])
        remote.PushChange(62.0)
        recorder.close()


def test_after_an_init_that_could_not_reach_the_remote_the_same_reading_is_sent_again(db, peer, server):
    # The remote's reading keeps one time. An Init that cannot reach the
    # remote sends its subscribers an error; once the remote is back, the
    # same reading (value and time) is news to them, not a repeat.
    absent = f"test/fanabsent_{TOKEN}/1"
    db.add_server(f"MensurexPeer/fanabsent_{TOKEN}", "MensurexPeer", [absent])
    repeats = db.device_proxy(REPEATS)
    remote = peer.proxy()
    client = db.client()
    # The properties as stored: a test before may have changed them since
    # the last Init.
    repeats.Init()
    recorder = EventRecorder(repeats, "Value", CHANGE)
    try:
        assert recorder.wait_until_live(remote.PushChange, lambda x: 2 * x + 1, 63.0), recorder.events()
        remote.SetReading([float(tango.AttrQuality.ATTR_VALID), time.time() - 60])
        remote.PushChange(70.0)
        assert recorder.wait_for_value(141.0), recorder.events()
        client.put_device_property(REPEATS, {"AttributeName_read": f"{absent}/pushed_scalar"})
        repeats.Init()
        assert recorder.wait_for(lambda events: events[-1].error == "MENSUREX_DEVICE_FAULT"), recorder.events()
        recorder.clear()
        client.put_device_property(REPEATS, {"AttributeName_read": f"{PEER}/pushed_scalar"})
        repeats.Init()
        assert repeats.state() == tango.DevState.ON, repeats.status()
        assert recorder.wait_for_value(141.0, timeout=5), recorder.events()
    finally:
        client.put_device_property(REPEATS, {"AttributeName_read": f"{PEER}/pushed_scalar"})
        repeats.Init()
        remote.SetReading([float(tango.AttrQuality.ATTR_VALID), 0.0])
        remote.PushChange(72.0)
        recorder.close()
        db.delete_server(f"MensurexPeer/fanabsent_{TOKEN}")
