"""Value's set-point (w_value, the set-point field of Taurus and Jive) is the
remote write attribute's, converted through the read expression; NaN where
no remote gives one, never a 0 that no remote gave."""

import math

import pytest
from tango import AttrQuality

from support.ports import free_port
from support.servers import one_attribute

# Remote attribute, read and write expressions, the raw set-point the peer is
# given, and the set-point Value shows for it.
CONVERTED = [
    ("double_scalar", "2*x+1", "(x-1)/2", 4.25, 9.5),
    ("long_scalar", "x/6400+12.5", "(x-12.5)*6400", -8032, -8032 / 6400 + 12.5),
    ("float_scalar", "x*10", "x/10", 0.5, 5.0),
    ("uchar_scalar", "x-100", "x+100", 7, -93.0),
    ("bool_scalar", "3*x", "x/3", True, 3.0),
]


def converted_devices(peer):
    return {f"test/sp/{attribute}": one_attribute(peer.attribute_name(attribute), read, write)
            for attribute, read, write, _, _ in CONVERTED}


def set_points(server):
    return {device: server.proxy(device).read_attribute("Value").w_value for device in server.devices}


def test_value_shows_the_remotes_set_point_after_a_restart_and_after_a_remote_change(start_mensurex, start_peer):
    peer = start_peer("test/sp/peer")
    remote = peer.proxy()
    for attribute, _, _, raw, _ in CONVERTED:
        remote.write_attribute(attribute, raw)
    expected = {f"test/sp/{attribute}": pytest.approx(shown) for attribute, _, _, _, shown in CONVERTED}
    server = start_mensurex(converted_devices(peer))
    assert set_points(server) == expected

    # Value is not memorized: a restart writes nothing to the remote, and
    # shows the set-point the remote has, not one Tango kept.
    writes = peer.write_count()
    assert server.stop() == 0
    server.port = free_port()
    server.start()
    assert set_points(server) == expected
    assert peer.write_count() == writes

    # Someone else changes the set-point on the remote device itself.
    remote.write_attribute("double_scalar", -3.0)
    remote.write_attribute("long_scalar", 6400)
    reading = server.proxy("test/sp/double_scalar").read_attribute("Value")
    assert (reading.value, reading.w_value) == (-5.0, -5.0)
    assert server.proxy("test/sp/long_scalar").read_attribute("Value").w_value == pytest.approx(13.5)


def test_the_set_point_is_the_remotes_set_point_not_its_reading(start_mensurex, start_peer):
    peer = start_peer("test/sp/short")
    server = start_mensurex({"test/sp/short": one_attribute(peer.attribute_name("short_of_setting"),
                                                            "2*x+1", "(x-1)/2")})
    device = server.proxy("test/sp/short")
    # Value's limits bound what a client may write, not what the remote has.
    config = device.get_attribute_config("Value")
    config.max_value = "6"
    device.set_attribute_config(config)
    peer.proxy().write_attribute("short_of_setting", 3.0)
    reading = device.read_attribute("Value")
    assert (reading.value, reading.w_value) == (5.0, 7.0)


def test_the_read_versus_set_point_alarm_compares_with_the_remotes_set_point(start_mensurex, start_peer):
    peer = start_peer("test/sp/delta")
    server = start_mensurex({"test/sp/delta": one_attribute(peer.attribute_name("short_of_setting"),
                                                            "2*x+1", "(x-1)/2")})
    device = server.proxy("test/sp/delta")

    def allow_delta(delta):
        config = device.get_attribute_config("Value")
        config.alarms.delta_val, config.alarms.delta_t = str(delta), "1"
        device.set_attribute_config(config)

    # Value reads 2 below its set-point. Tango checks the delta once a
    # client has written.
    allow_delta(3)
    device.write_attribute("Value", 7.0)
    peer.proxy().write_attribute("short_of_setting", 10.0)
    reading = device.read_attribute("Value")
    assert (reading.value, reading.w_value, reading.quality) == (19.0, 21.0, AttrQuality.ATTR_VALID)
    allow_delta(1)
    assert device.read_attribute("Value").quality == AttrQuality.ATTR_ALARM


def test_a_write_attribute_other_than_the_read_one_gives_the_set_point(start_mensurex, start_peer):
    peer = start_peer("test/sp/near")
    far_peer = start_peer("test/sp/far")
    peer.proxy().write_attribute("double_scalar", 2.0)
    peer.proxy().write_attribute("qualified_scalar", 5.0)
    far_peer.proxy().write_attribute("double_scalar", 7.0)

    def reading_one_writing_other(write_attribute):
        return {**one_attribute(peer.attribute_name("double_scalar"), "x+1", "x-1"),
                "AttributeName_write": write_attribute}

    server = start_mensurex({
        "test/sp/same_device": reading_one_writing_other(peer.attribute_name("qualified_scalar")),
        "test/sp/other_device": reading_one_writing_other(far_peer.attribute_name("double_scalar")),
    })
    same_device = server.proxy("test/sp/same_device")
    other_device = server.proxy("test/sp/other_device")
    reading = same_device.read_attribute("Value")
    assert (reading.value, reading.w_value) == (3.0, 6.0)
    reading = other_device.read_attribute("Value")
    assert (reading.value, reading.w_value) == (3.0, 8.0)

    # On the read attribute's device, the write attribute is read with it,
    # in the same request, at every read.
    peer.proxy().write_attribute("qualified_scalar", 9.0)
    assert same_device.read_attribute("Value").w_value == 10.0

    # On another device, it is read at initialisation; until then a
    # client's write is the set-point shown.
    other_device.write_attribute("Value", 20.0)
    assert far_peer.proxy().read_attribute("double_scalar").value == 19.0
    peer.proxy().write_attribute("double_scalar", 4.0)
    reading = other_device.read_attribute("Value")
    assert (reading.value, reading.w_value) == (5.0, 20.0)
    far_peer.proxy().write_attribute("double_scalar", 30.0)
    other_device.Init()
    assert other_device.read_attribute("Value").w_value == 31.0


def test_no_set_point_shows_as_nan_and_a_device_without_reading_shows_none(start_mensurex, start_peer):
    peer = start_peer("test/sp/none")
    peer.proxy().write_attribute("double_scalar", 1.0)
    double_scalar = peer.attribute_name("double_scalar")
    server = start_mensurex({
        # The remote attribute has a set-point, but Value writes nowhere.
        "test/sp/read_only": {**one_attribute(double_scalar), "AttributeName_write": ""},
        # A remote attribute that has none.
        "test/sp/no_remote_set_point": {**one_attribute(peer.attribute_name("pushed_scalar")),
                                        "AttributeName_write": ""},
        # log(x) has no value at the write attribute's set-point 0.
        "test/sp/no_value": {**one_attribute(double_scalar, "log(x)", "exp(x)"),
                             "AttributeName_write": peer.attribute_name("qualified_scalar")},
        "test/sp/write_only": {**one_attribute(double_scalar), "AttributeName_read": ""},
    })
    for device in ("test/sp/read_only", "test/sp/no_remote_set_point", "test/sp/no_value"):
        reading = server.proxy(device).read_attribute("Value")
        assert reading.value is not None and math.isnan(reading.w_value), device
    # Tango sends no set-point with a reading that has no value.
    reading = server.proxy("test/sp/write_only").read_attribute("Value")
    assert (reading.value, reading.w_value) == (None, None)
