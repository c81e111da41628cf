"""Events of Value on a real MariaDB-backed Tango database: polling and
criteria set through the database, forwarded remote events (Value not
polled), and Taurus as a client.

The remote device is the PyTango peer registered in the same database, so it
can be stopped and started again as a registered server is."""

import os
import threading

import pytest
import tango
from tango import AttrQuality

from support.database import peer_served, run_token
from support.event_recorder import EventRecorder, without_repeats
from support.reliability import built_with_address_sanitizer, resident_kib, wait_until

CHANGE = tango.EventType.CHANGE_EVENT
PERIODIC = tango.EventType.PERIODIC_EVENT
ARCHIVE = tango.EventType.ARCHIVE_EVENT
TOKEN = run_token()
PEER_INSTANCE = f"evpeer_{TOKEN}"
SERVER_INSTANCE = f"evtest_{TOKEN}"
PEER = f"test/evpeer_{TOKEN}/1"
POLLED = f"test/ev_{TOKEN}/polled"        # double_scalar, Value polled by property
FORWARD = f"test/ev_{TOKEN}/forward"      # pushed_scalar, Value not polled
SECOND = f"test/ev_{TOKEN}/second"        # pushed_scalar too: shares FORWARD's subscription
BOTH = f"test/ev_{TOKEN}/both"            # pushed_scalar, forwarded and Value polled every 300 ms
BOTH_FAST = f"test/ev_{TOKEN}/bothfast"   # the same, polled every 20 ms: more polls to race with events
# What the peer's PushBurst gives event i.
BURST_QUALITIES = [AttrQuality.ATTR_VALID, AttrQuality.ATTR_WARNING, AttrQuality.ATTR_ALARM,
                   AttrQuality.ATTR_CHANGING]


@pytest.fixture(scope="module")
def peer(db):
    with peer_served(db, PEER_INSTANCE, PEER) as shared:
        yield shared


@pytest.fixture(scope="module")
def server(db, peer, mensurex_executable):
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", [POLLED, FORWARD, SECOND, BOTH, BOTH_FAST])
    client = db.client()
    try:
        for device, attribute in ((POLLED, "double_scalar"), (FORWARD, "pushed_scalar"), (SECOND, "pushed_scalar"),
                                  (BOTH, "pushed_scalar"), (BOTH_FAST, "pushed_scalar")):
            raw = f"{PEER}/{attribute}"
            client.put_device_property(device, {"AttributeName_read": raw, "AttributeName_write": raw,
                                                "Variable_name": "x", "Expression_read": "2*x+1",
                                                "Expression_write": "(x-1)/2"})
        # The database form of polling and event criteria.
        client.put_device_property(POLLED, {"polled_attr": ["value", "100"]})
        client.put_device_attribute_property(POLLED, {"Value": {
            "abs_change": ["1"], "archive_abs_change": ["1"], "event_period": ["300"]}})
        for device, period in ((BOTH, "300"), (BOTH_FAST, "20")):
            client.put_device_property(device, {"polled_attr": ["value", period]})
            client.put_device_attribute_property(device, {"Value": {"abs_change": ["1"], "archive_abs_change": ["1"]}})
        process = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-events.log")
        yield process
        process.stop()
    finally:
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")


def test_polled_value_sends_change_periodic_and_archive_events(db, peer, server):
    polled = db.device_proxy(POLLED)
    recorders = {kind: EventRecorder(polled, "Value", kind) for kind in (CHANGE, PERIODIC, ARCHIVE)}
    try:
        peer.proxy().write_attribute("double_scalar", 3.0)
        for kind, recorder in recorders.items():
            assert recorder.wait_for_value(7.0), kind
        assert recorders[PERIODIC].wait_for(lambda events: sum(e.value == 7.0 for e in events) >= 3)
        polled.set_source(tango.DevSource.CACHE)
        assert polled.read_attribute("Value").value == 7.0
    finally:
        for recorder in recorders.values():
            recorder.close()


def test_every_remote_event_arrives_converted_in_order_with_its_quality_and_time(db, peer, server):
    forward = db.device_proxy(FORWARD)
    count = 1000  # 100 events per second for 10 s
    recorders = [EventRecorder(forward, "Value", kind) for kind in (CHANGE, ARCHIVE)]
    try:
        for recorder in recorders:
            assert recorder.wait_for(lambda events: len(events) >= 1)
            recorder.clear()
        peer.proxy().PushBurst([count, 100])
        for recorder in recorders:
            assert recorder.wait_for_value(2 * (count - 1) + 1, timeout=60)
            events = without_repeats(recorder.events())
            assert [e.error for e in events] == [None] * count
            assert [e.value for e in events] == [2 * i + 1 for i in range(count)]
            assert [e.quality for e in events] == [BURST_QUALITIES[i % 4] for i in range(count)]
            assert [e.time for e in events] == pytest.approx([1e9 + i / 1000.0 for i in range(count)], abs=1e-6)
        assert not forward.is_attribute_polled("Value")
    finally:
        for recorder in recorders:
            recorder.close()


def out_of_order(events):
    """The events whose time is not later than the one before: back in time,
    or sent twice."""
    readings = [e for e in events if e.error is None]
    return [(before, after) for before, after in zip(readings, readings[1:]) if after.time <= before.time]


def test_a_polled_value_whose_remote_events_are_forwarded_sends_one_ordered_stream(db, peer, server):
    # The polling reads Value every 300 ms while the remote changes 2,600
    # times a second: neither its readings nor its events may mix with the
    # forwarded ones.
    devices = [db.device_proxy(name) for name in (BOTH, BOTH_FAST)]
    assert [device.get_attribute_poll_period("Value") for device in devices] == [300, 20]
    recorders = [EventRecorder(device, "Value", kind) for device in devices for kind in (CHANGE, ARCHIVE)]
    count = 8000
    remote = peer.proxy()
    # The burst's times follow every event pushed before it (an earlier
    # burst's last ones may still reach a subscriber after it subscribed):
    # any event older than one before it is then Value's own fault.
    assert wait_until(lambda: not remote.BurstRunning())
    first_time = remote.read_attribute("pushed_scalar").time.totime() + 1.0
    try:
        for recorder in recorders:
            assert recorder.wait_for(lambda events: len(events) >= 1)
        remote.PushBurst([count, 2600, first_time])
        for recorder in recorders:
            assert recorder.wait_for_value(2 * (count - 1) + 1, timeout=60)
        for device in devices:
            device.set_source(tango.DevSource.CACHE)
            assert wait_until(lambda: device.read_attribute("Value").value == 2 * (count - 1) + 1)
        for recorder in recorders:
            # Tango's client library reads again at a gap in its counters
            # and delivers what it read: only the reading the subscription
            # began with may come twice, ahead of the burst.
            events = recorder.events()
            first = events[0]
            while events and events[0].error is None and (events[0].value, events[0].time) == (first.value, first.time):
                events = events[1:]
            assert [e.error for e in events if e.error] == []
            assert out_of_order(events) == []
            assert len(events) >= count - 1
    finally:
        for recorder in recorders:
            recorder.close()


def test_a_remote_invalid_reading_is_an_error_event_and_values_follow(db, peer, server):
    forward = db.device_proxy(FORWARD)
    remote = peer.proxy()
    recorder = EventRecorder(forward, "Value", CHANGE)
    try:
        remote.SetReading([int(AttrQuality.ATTR_INVALID), 0])
        remote.PushChange(1.0)
        assert recorder.wait_for(lambda events: any(e.error == "MENSUREX_NO_VALUE" for e in events))
        remote.SetReading([int(AttrQuality.ATTR_WARNING), 123.5])
        remote.PushChange(2.0)
        assert recorder.wait_for_value(5.0)
        event = recorder.events()[-1]
        assert (event.quality, event.time) == (AttrQuality.ATTR_WARNING, 123.5)
    finally:
        remote.SetReading([int(AttrQuality.ATTR_VALID), 0])
        recorder.close()


def test_state_follows_the_forwarded_events_quality_without_a_read(db, peer, server):
    forward = db.device_proxy(FORWARD)
    remote = peer.proxy()
    try:
        for quality, state in ((AttrQuality.ATTR_ALARM, tango.DevState.ALARM),
                               (AttrQuality.ATTR_VALID, tango.DevState.ON),
                               (AttrQuality.ATTR_WARNING, tango.DevState.ALARM),
                               (AttrQuality.ATTR_VALID, tango.DevState.ON)):
            remote.SetReading([int(quality), 0])
            remote.PushChange(float(quality))
            assert wait_until(lambda: forward.state() == state), (quality, forward.status())
    finally:
        remote.SetReading([int(AttrQuality.ATTR_VALID), 0])


def test_init_reads_and_writes_while_events_flow_neither_stall_nor_stop_them(db, peer, server):
    # An event callback that waited for the device while Init holds it and
    # unsubscribes would stall that Init beyond the client's time-out. Reads
    # and writes evaluate beside the forwarding thread (a server built with
    # ThreadSanitizer reports any unserialised access).
    forward = db.device_proxy(FORWARD)
    forward.set_timeout_millis(1500)
    recorder = EventRecorder(forward, "Value", CHANGE)
    stop = threading.Event()
    failures = []

    def client(write):
        proxy = db.device_proxy(FORWARD)
        while not stop.is_set():
            try:
                if write:
                    proxy.write_attribute("Value", 1.0)  # the peer's pushed_scalar only logs it
                else:
                    value = proxy.read_attribute("Value").value
                    assert value == int(value) and value % 2 == 1, value
            except tango.DevFailed as e:
                if not write or e.args[0].reason != "API_AttrNotWritable":
                    failures.append(e)
            except AssertionError as e:
                failures.append(e)

    clients = [threading.Thread(target=client, args=(write,)) for write in (False, False, True)]
    try:
        assert recorder.wait_for(lambda events: len(events) >= 1)
        recorder.clear()
        for thread in clients:
            thread.start()
        peer.proxy().PushBurst([400, 200])
        inits = 0
        while peer.proxy().BurstRunning():
            forward.Init()
            inits += 1
        assert inits >= 20
        assert recorder.wait_for_value(2 * 399 + 1)
        values = [e.value for e in without_repeats(recorder.events()) if e.error is None]
        assert values == sorted(values)
    finally:
        stop.set()
        for thread in clients:
            thread.join(30)
        recorder.close()
    assert failures == []


def test_a_change_missed_just_after_the_subscription_still_reaches_value(db, peer, server):
    # The remote changes right after the reading that answers the device's
    # new subscription, and its event is lost: only the device's confirming
    # reading can bring the change to Value's subscribers.
    forward = db.device_proxy(FORWARD)
    recorder = EventRecorder(forward, "Value", CHANGE)
    try:
        peer.proxy().PushChange(30.0)
        assert recorder.wait_for_value(61.0)
        peer.proxy().ChangeSilentlyAfterNextRead(40.0)
        forward.Init()
        assert recorder.wait_for_value(81.0)
        assert forward.read_attribute("Value").value == 81.0
    finally:
        recorder.close()


def test_init_cycles_with_a_subscription_open_leave_nothing_behind(db, peer, server, mensurex_executable):
    cycles = db.device_proxy(FORWARD)
    recorder = EventRecorder(cycles, "Value", CHANGE)
    try:
        for _ in range(200):
            cycles.Init()
        before = resident_kib(server.proc.pid)
        for _ in range(1000):
            cycles.Init()
        after = resident_kib(server.proc.pid)
        recorder.clear()
        peer.proxy().PushChange(21.0)
        assert recorder.wait_for_value(43.0)
    finally:
        recorder.close()
    if not built_with_address_sanitizer(mensurex_executable):
        assert after - before < 1024, f"resident memory grew by {after - before} KiB over 1000 Inits"


def test_taurus_attribute_of_value_uses_events_and_gets_converted_values(db, peer, server):
    os.environ["TANGO_HOST"] = db.tango_host
    import taurus
    attribute = taurus.Attribute(db.device_url(FORWARD) + "/Value")
    received = []

    def listener(source, kind, value):  # Taurus keeps only a weak reference
        received.append(getattr(value, "rvalue", None))

    attribute.addListener(listener)
    try:
        assert attribute.isUsingEvents()
        peer.proxy().PushChange(8.0)
        assert wait_until(lambda: any(v is not None and v.magnitude == 17.0 for v in received))
    finally:
        attribute.removeListener(listener)


def test_forwarding_survives_a_restart_of_the_remote(db, peer, server):
    forward = db.device_proxy(FORWARD)
    recorder = EventRecorder(forward, "Value", CHANGE)
    try:
        peer.proxy().PushChange(1.0)
        assert recorder.wait_for_value(3.0)
        peer.stop()
        peer.start()
        # The device renews its subscription once the remote answers again;
        # push until an event gets through.
        assert wait_until(lambda: peer.proxy().PushChange(4.0) or recorder.wait_for_value(9.0, timeout=1),
                          timeout=90)
        assert server.alive()
    finally:
        recorder.close()


def test_polled_value_gives_error_events_while_the_remote_is_down_then_values(db, peer, server):
    polled = db.device_proxy(POLLED)
    recorder = EventRecorder(polled, "Value", CHANGE)
    try:
        peer.proxy().write_attribute("double_scalar", 1.0)
        assert recorder.wait_for_value(3.0)
        peer.stop()
        assert recorder.wait_for(lambda events: any(e.error for e in events))
        peer.start()
        peer.proxy().write_attribute("double_scalar", 5.0)
        assert recorder.wait_for_value(11.0, timeout=30)
    finally:
        recorder.close()
