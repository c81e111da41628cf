"""Value carries the time and the quality of the remote reading it was made
from, worsened by Value's own limits when a user sets them."""

import pytest
import tango
from tango import AttrQuality

from support.event_recorder import EventRecorder
from support.servers import one_attribute
from support.state_status import status_explains_state

AN_HOUR_AGO = 1_000_000_000.25  # any fixed time far from now


@pytest.fixture(scope="module")
def qualified(mensurex_factory, peer):
    """Value = 2*x+1 over the peer's qualified_scalar, whose readings carry
    the quality and time the test sets; the peer is left as it was found."""
    server = mensurex_factory({"test/quality/1": one_attribute(peer.attribute_name("qualified_scalar"), "2*x+1")})
    yield peer.proxy(), server.proxy("test/quality/1")
    peer.proxy().SetReading([int(AttrQuality.ATTR_VALID), 0])


def reading(remote, quality, when=AN_HOUR_AGO):
    remote.SetReading([int(quality), when])


@pytest.mark.parametrize("quality", [AttrQuality.ATTR_VALID, AttrQuality.ATTR_WARNING, AttrQuality.ATTR_ALARM,
                                     AttrQuality.ATTR_CHANGING], ids=str)
def test_read_carries_the_remote_quality_and_time(qualified, quality):
    remote, device = qualified
    remote.write_attribute("qualified_scalar", 3.0)
    reading(remote, quality)
    value = device.read_attribute("Value")
    assert (value.value, value.quality) == (7.0, quality)
    assert value.time.totime() == pytest.approx(AN_HOUR_AGO, abs=1e-6)


def test_invalid_remote_reading_gives_no_value(qualified):
    remote, device = qualified
    reading(remote, AttrQuality.ATTR_INVALID)
    with pytest.raises(tango.DevFailed) as failure:
        device.read_attribute("Value")
    assert failure.value.args[0].reason == "MENSUREX_NO_VALUE"


# Value = 2*x+1 = 7 against its own limits, over remote readings of each
# quality: the more severe quality wins.
@pytest.mark.parametrize("limits, remote_quality, expected", [
    ({"max_alarm": "5"}, AttrQuality.ATTR_WARNING, AttrQuality.ATTR_ALARM),
    ({"max_alarm": "5"}, AttrQuality.ATTR_CHANGING, AttrQuality.ATTR_ALARM),
    ({"max_warning": "5"}, AttrQuality.ATTR_VALID, AttrQuality.ATTR_WARNING),
    ({"max_warning": "5"}, AttrQuality.ATTR_CHANGING, AttrQuality.ATTR_WARNING),
    ({"max_warning": "5"}, AttrQuality.ATTR_ALARM, AttrQuality.ATTR_ALARM),
    ({"max_alarm": "50"}, AttrQuality.ATTR_WARNING, AttrQuality.ATTR_WARNING),
], ids=["alarm-over-warning", "alarm-over-changing", "warning-over-valid", "warning-over-changing",
        "remote-alarm-over-warning", "within-limits-keeps-remote"])
def test_own_limits_apply_and_the_more_severe_quality_wins(qualified, limits, remote_quality, expected):
    remote, device = qualified
    remote.write_attribute("qualified_scalar", 3.0)
    reading(remote, remote_quality)
    cfg = device.get_attribute_config("Value")
    saved = (cfg.alarms.max_alarm, cfg.alarms.max_warning)
    for name, value in limits.items():
        setattr(cfg.alarms, name, value)
    device.set_attribute_config(cfg)
    try:
        value = device.read_attribute("Value")
        assert value.quality == expected
        assert value.time.totime() == pytest.approx(AN_HOUR_AGO, abs=1e-6)
    finally:
        cfg = device.get_attribute_config("Value")
        cfg.alarms.max_alarm, cfg.alarms.max_warning = "Not specified", "Not specified"
        device.set_attribute_config(cfg)


def test_polled_events_carry_the_same_quality_and_time_as_a_read(qualified):
    remote, device = qualified
    remote.write_attribute("qualified_scalar", 1.0)
    reading(remote, AttrQuality.ATTR_CHANGING)
    device.poll_attribute("Value", 100)
    try:
        recorder = EventRecorder(device, "Value", tango.EventType.PERIODIC_EVENT)
        try:
            assert recorder.wait_for(lambda events: len(events) >= 2)
            event = recorder.events()[-1]
            assert (event.value, event.quality) == (3.0, AttrQuality.ATTR_CHANGING)
            assert event.time == pytest.approx(AN_HOUR_AGO, abs=1e-6)
        finally:
            recorder.close()
    finally:
        device.stop_poll_attribute("Value")


# As for any Tango device with an attribute in alarm: State is ALARM while the
# remote is ON and Value's last reading is in alarm or warning, by the
# remote's quality or by Value's own limits; Status says so.
@pytest.mark.parametrize("raw, quality, limits, expected", [
    (3.0, AttrQuality.ATTR_ALARM, {}, tango.DevState.ALARM),
    (3.0, AttrQuality.ATTR_WARNING, {}, tango.DevState.ALARM),
    (60.0, AttrQuality.ATTR_VALID, {"max_alarm": "100"}, tango.DevState.ALARM),  # Value 121
    (3.0, AttrQuality.ATTR_CHANGING, {}, tango.DevState.ON),
    (3.0, AttrQuality.ATTR_VALID, {"max_alarm": "100"}, tango.DevState.ON),
], ids=["remote-alarm", "remote-warning", "over-max-alarm", "changing", "within-limits"])
def test_state_is_alarm_while_value_is_in_alarm(qualified, raw, quality, limits, expected):
    remote, device = qualified
    remote.write_attribute("qualified_scalar", raw)
    reading(remote, quality)
    cfg = device.get_attribute_config("Value")
    for name, value in limits.items():
        setattr(cfg.alarms, name, value)
    device.set_attribute_config(cfg)
    try:
        # State needs no read of Value: it reads the remote's quality itself.
        state, status = status_explains_state(device)
        assert state == expected
        if limits and expected == tango.DevState.ALARM:
            assert status == ("The device is in ALARM state: Value's last reading has quality ATTR_ALARM, "
                              "while the remote device is ON.")
        elif expected == tango.DevState.ALARM:
            # The peer's own state follows its attribute's quality, as Tango's
            # does: the remote device is in ALARM too, and named.
            assert "qualified_scalar" in status or "Value's last reading" in status, status
        # Back to a valid reading: back to the remote's state, still unread.
        reading(remote, AttrQuality.ATTR_VALID)
        remote.write_attribute("qualified_scalar", 3.0)
        # The peer's own state follows its attribute's last reading.
        remote.read_attribute("qualified_scalar")
        assert status_explains_state(device) == (tango.DevState.ON, "The device is in ON state.")
    finally:
        cfg = device.get_attribute_config("Value")
        cfg.alarms.max_alarm = "Not specified"
        device.set_attribute_config(cfg)
