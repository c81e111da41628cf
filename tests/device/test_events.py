"""Value in Tango's event system, with Value polled: change, periodic and
archive events configured the standard way, reads from the polling cache,
and error events while the remote device is down."""

import time

import pytest
import tango

from support.event_recorder import EventRecorder
from support.reliability import wait_until
from support.servers import one_attribute

CHANGE = tango.EventType.CHANGE_EVENT
PERIODIC = tango.EventType.PERIODIC_EVENT
ARCHIVE = tango.EventType.ARCHIVE_EVENT
POLL_MS = 100


def set_abs_change(cfg):
    cfg.events.ch_event.abs_change = "1"


def set_rel_change(cfg):
    cfg.events.ch_event.rel_change = "50"


def set_archive_abs_change(cfg):
    cfg.events.arch_event.archive_abs_change = "1"


@pytest.fixture
def polled(start_mensurex, start_peer):
    """A device on a peer of its own, Value = 2*x+1, polled every 100 ms."""
    peer = start_peer("test/peer/events")
    server = start_mensurex({"test/events/1": one_attribute(peer.attribute_name("double_scalar"), "2*x+1")})
    device = server.proxy("test/events/1")
    device.poll_attribute("Value", POLL_MS)
    return peer, server, device


def distinct_in_turn(values):
    return [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]


def settle():
    """Long enough for a few polls of Value."""
    time.sleep(4 * POLL_MS / 1000)


# Value goes 1 -> 1.4 -> 3: a step of 0.4 (40 %) that none of the criteria
# lets through, then one of 1.6 from the last value sent (160 %) that all do.
@pytest.mark.parametrize("event_type, configure", [
    (CHANGE, set_abs_change),
    (CHANGE, set_rel_change),
    (ARCHIVE, set_archive_abs_change),
], ids=["change-absolute", "change-relative", "archive-absolute"])
def test_change_criteria_let_through_the_converted_values_that_pass(polled, event_type, configure):
    peer, _, device = polled
    cfg = device.get_attribute_config("Value")
    configure(cfg)
    device.set_attribute_config(cfg)
    recorder = EventRecorder(device, "Value", event_type)
    try:
        assert recorder.wait_for_value(1.0)
        # The first poll after a subscription is always sent, whatever the
        # criteria: it is the reference of the next ones.
        settle()
        peer.proxy().write_attribute("double_scalar", 0.2)
        settle()
        peer.proxy().write_attribute("double_scalar", 1.0)
        assert recorder.wait_for_value(3.0)
        settle()
        assert not any(e.error for e in recorder.events())
        # The client library may deliver the first value twice (see
        # event_recorder.without_repeats); what matters is that 1.4 was
        # held back.
        assert distinct_in_turn(recorder.values()) == [1.0, 3.0]
    finally:
        recorder.close()


@pytest.mark.parametrize("event_type, configure", [
    (PERIODIC, lambda cfg: setattr(cfg.events.per_event, "period", "200")),
    (ARCHIVE, lambda cfg: setattr(cfg.events.arch_event, "archive_period", "200")),
], ids=["periodic", "archive-period"])
def test_periods_send_the_value_again_without_a_change(polled, event_type, configure):
    peer, _, device = polled
    cfg = device.get_attribute_config("Value")
    configure(cfg)
    device.set_attribute_config(cfg)
    peer.proxy().write_attribute("double_scalar", 2.0)
    settle()
    recorder = EventRecorder(device, "Value", event_type)
    try:
        assert recorder.wait_for(lambda events: len(events) >= 5, timeout=10)
        assert set(recorder.values()) == {5.0}
    finally:
        recorder.close()


def test_polled_attr_property_polls_value_and_cache_reads_give_the_converted_value(start_mensurex, peer):
    raw = peer.attribute_name("long_scalar")
    server = start_mensurex({"test/events/property": {**one_attribute(raw, "x/4", "x*4"),
                                                       "polled_attr": ["value", "100"]}})
    device = server.proxy("test/events/property")
    assert device.is_attribute_polled("Value")
    assert device.get_attribute_poll_period("Value") == 100
    device.write_attribute("Value", 10.0)
    for source in (tango.DevSource.CACHE, tango.DevSource.CACHE_DEV):
        device.set_source(source)
        assert wait_until(lambda: device.read_attribute("Value").value == 10.0)
    # Periodic events need no criteria: the polling alone sends them.
    recorder = EventRecorder(device, "Value", PERIODIC)
    try:
        assert recorder.wait_for_value(10.0)
    finally:
        recorder.close()


def test_error_events_while_the_remote_is_down_then_values_again_without_init(polled):
    peer, server, device = polled
    cfg = device.get_attribute_config("Value")
    set_abs_change(cfg)
    device.set_attribute_config(cfg)
    peer.proxy().write_attribute("double_scalar", 1.0)
    recorder = EventRecorder(device, "Value", CHANGE, PERIODIC)
    try:
        assert recorder.wait_for_value(3.0)
        peer.kill()
        assert recorder.wait_for(lambda events: {e.kind for e in events if e.error} == {"change", "periodic"})

        recorder.clear()
        peer.restart()
        peer.proxy().write_attribute("double_scalar", 4.0)
        assert recorder.wait_for_value(9.0, kind="change")
        assert recorder.wait_for_value(9.0, kind="periodic")
        assert device.read_attribute("Value").value == 9.0
        assert not any("Init" in line for line in server.lines)
    finally:
        recorder.close()


# pushed_scalar emits change events, but its device is reached without a
# database: such events are not forwarded (see the README).
@pytest.mark.parametrize("attribute", ["double_scalar", "pushed_scalar"])
def test_value_unpolled_without_forwarded_events_refuses_subscriptions_as_tango_does(start_mensurex, peer,
                                                                                      attribute):
    server = start_mensurex({"test/events/unpolled": one_attribute(peer.attribute_name(attribute))})
    device = server.proxy("test/events/unpolled")
    with pytest.raises(tango.DevFailed) as failure:
        device.subscribe_event("Value", CHANGE, lambda event: None)
    assert failure.value.args[0].reason == "API_AttributePollingNotStarted"


def test_state_and_status_offer_events(polled):
    _, _, device = polled
    device.poll_attribute("State", POLL_MS)
    recorder = EventRecorder(device, "State", CHANGE)
    try:
        assert recorder.wait_for(lambda events: any(e.value == tango.DevState.ON for e in events))
    finally:
        recorder.close()
