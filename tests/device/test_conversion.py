"""The read and write paths of "Value": the conversion table for every
remote type, both ways, and the values that must never reach the remote."""

import math

import numpy
import pytest
import tango

from support.servers import ERROR_VALUE, one_attribute

NUMERIC = ["bool_scalar", "short_scalar", "long_scalar", "float_scalar", "double_scalar", "ushort_scalar",
           "ulong_scalar", "long64_scalar", "ulong64_scalar", "uchar_scalar"]
NOT_NUMERIC_SCALARS = ["string_scalar", "state_scalar", "double_spectrum"]


@pytest.fixture(scope="module")
def setup(mensurex_factory, peer):
    def device(attribute, read="x", write="x"):
        return one_attribute(peer.attribute_name(attribute), read, write)

    devices = {f"test/conv/{a}": device(a) for a in NUMERIC + NOT_NUMERIC_SCALARS + ["invalid_scalar"]}
    devices["test/conv/affine"] = device("double_scalar", "2*x+1", "(x-1)/2")
    devices["test/conv/noresult"] = device("double_scalar", "sqrt(x)", "log(x)")
    server = mensurex_factory(devices)
    return server, peer


def reasons(failure):
    return [error.reason for error in failure.value.args]


READS = [
    ("bool_scalar", False, 0.0),
    ("bool_scalar", True, 1.0),
    ("short_scalar", -32768, -32768.0),
    ("short_scalar", 32767, 32767.0),
    ("long_scalar", -2147483648, -2147483648.0),
    ("float_scalar", 0.1, float(numpy.float32(0.1))),  # widened exactly
    ("double_scalar", 1 / 3, 1 / 3),
    ("ushort_scalar", 65535, 65535.0),
    ("ulong_scalar", 4294967295, 4294967295.0),
    ("long64_scalar", -2 ** 63, -9.223372036854775808e18),
    ("long64_scalar", 2 ** 53 + 1, 2.0 ** 53),  # rounded to the nearest double
    ("ulong64_scalar", 2 ** 64 - 1, 2.0 ** 64),
    ("uchar_scalar", 255, 255.0),
]


@pytest.mark.parametrize("attribute, raw, expected", READS)
def test_read_converts_each_type_exactly(setup, attribute, raw, expected):
    server, peer = setup
    peer.proxy().write_attribute(attribute, raw)
    assert server.proxy(f"test/conv/{attribute}").read_attribute("Value").value == expected


WRITES = [
    ("bool_scalar", 0.0, False),
    ("bool_scalar", 0.2, True),
    ("bool_scalar", -1.0, True),
    ("short_scalar", 2.9, 3),  # the nearest whole number
    ("short_scalar", -2.9, -3),
    ("short_scalar", 32767.4, 32767),
    ("short_scalar", -32768.4, -32768),
    ("long_scalar", 2.5, 3),  # halves away from zero
    ("long_scalar", -2.5, -3),
    ("long_scalar", 2147483647.4, 2147483647),
    ("long_scalar", -2147483648.4, -2147483648),
    ("float_scalar", 0.1, float(numpy.float32(0.1))),  # narrowed
    ("float_scalar", 3.4e38, float(numpy.float32(3.4e38))),
    ("double_scalar", 1 / 3, 1 / 3),
    ("double_scalar", -1e300, -1e300),
    ("ushort_scalar", 65535.4, 65535),
    ("ushort_scalar", -0.4, 0),
    ("ulong_scalar", 4294967295.0, 4294967295),
    ("long64_scalar", 2.0 ** 62, 2 ** 62),
    ("long64_scalar", -2.0 ** 63, -2 ** 63),
    ("long64_scalar", -1.5, -2),
    ("ulong64_scalar", 2.0 ** 63, 2 ** 63),
    ("ulong64_scalar", 2.0 ** 64 - 2048, 2 ** 64 - 2048),
    ("uchar_scalar", 255.4, 255),
]


@pytest.mark.parametrize("attribute, value, expected", WRITES)
def test_write_converts_to_each_remote_type(setup, attribute, value, expected):
    server, peer = setup
    server.proxy(f"test/conv/{attribute}").write_attribute("Value", value)
    raw = peer.proxy().read_attribute(attribute).value
    assert raw == expected
    assert type(raw) is type(expected)


# Values that a remote integer cannot hold: refused, never wrapped.
OUT_OF_RANGE = [
    ("short_scalar", 32768.0), ("short_scalar", -32769.0), ("short_scalar", 70000.0),
    ("short_scalar", 32767.5),  # rounds to 32768
    ("long_scalar", 2147483648.0), ("long_scalar", -2147483649.0), ("long_scalar", -2147483648.5),
    ("float_scalar", 1e39), ("float_scalar", -1e39),
    ("ushort_scalar", 65536.0), ("ushort_scalar", -1.0), ("ushort_scalar", -0.5),
    ("ulong_scalar", 4294967296.0), ("ulong_scalar", -1.0),
    ("long64_scalar", 2.0 ** 63), ("long64_scalar", -2.0 ** 64),
    ("ulong64_scalar", 2.0 ** 64), ("ulong64_scalar", -1.0),
    ("uchar_scalar", 256.0), ("uchar_scalar", -1.0),
]
# The largest double, which is also the engine's error value, is a number
# like any other in a set-point: written where the remote type holds it,
# refused as out of range where it does not. (The engine's "no value" is told
# apart from it; test_non_finite.py writes results without a value.)
LARGEST_OUT_OF_RANGE = ["long_scalar", "float_scalar", "ulong64_scalar"]


def assert_write_refused(server, peer, device, attribute, value, reason=None):
    before_value = peer.proxy().read_attribute(attribute).value
    before_count = peer.write_count()
    with pytest.raises(tango.DevFailed) as failure:
        server.proxy(device).write_attribute("Value", value)
    if reason is not None:
        assert reason in reasons(failure)
    assert peer.write_count() == before_count
    assert peer.proxy().read_attribute(attribute).value == before_value


@pytest.mark.parametrize("attribute, value", OUT_OF_RANGE)
def test_write_outside_the_remote_range_is_refused_and_nothing_written(setup, attribute, value):
    server, peer = setup
    assert_write_refused(server, peer, f"test/conv/{attribute}", attribute, value, "MENSUREX_OUT_OF_RANGE")


@pytest.mark.parametrize("attribute", LARGEST_OUT_OF_RANGE)
def test_write_of_the_largest_double_outside_the_remote_range_is_refused(setup, attribute):
    server, peer = setup
    assert_write_refused(server, peer, f"test/conv/{attribute}", attribute, ERROR_VALUE, "MENSUREX_OUT_OF_RANGE")


def test_write_of_the_largest_double_reaches_a_double_remote(setup):
    server, peer = setup
    before_count = peer.write_count()
    server.proxy("test/conv/double_scalar").write_attribute("Value", ERROR_VALUE)
    assert peer.write_count() == before_count + 1
    assert peer.proxy().read_attribute("double_scalar").value == ERROR_VALUE
    assert server.proxy("test/conv/double_scalar").read_attribute("Value").value == ERROR_VALUE


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_set_point_that_is_no_number_is_refused_and_nothing_written(setup, value):
    # Tango itself refuses these set-points before the device sees them.
    server, peer = setup
    assert_write_refused(server, peer, "test/conv/double_scalar", "double_scalar", value)


def test_write_expression_without_a_result_is_refused_and_nothing_written(setup):
    server, peer = setup
    start = server.process.line_count()
    # log(-1) has no value: the engine gives ERROR_VALUE.
    assert_write_refused(server, peer, "test/conv/noresult", "double_scalar", -1.0, "MENSUREX_INVALID_VALUE")
    assert server.process.wait_for_line("will writing 1.79769e+308", start)


def test_read_expression_without_a_result_gives_no_value(setup):
    server, peer = setup
    peer.proxy().write_attribute("double_scalar", -4.0)
    value = server.proxy("test/conv/noresult").read_attribute("Value")
    # Tango's "no value", never the engine's error value shown as a number.
    assert (value.quality, value.value) == (tango.AttrQuality.ATTR_INVALID, None)
    peer.proxy().write_attribute("double_scalar", 4.0)
    value = server.proxy("test/conv/noresult").read_attribute("Value")
    assert (value.quality, value.value) == (tango.AttrQuality.ATTR_VALID, 2.0)


def test_expressions_convert_between_raw_and_value(setup):
    server, peer = setup
    device = server.proxy("test/conv/affine")
    start = server.process.line_count()
    device.write_attribute("Value", 7.0)
    assert peer.proxy().read_attribute("double_scalar").value == 3.0
    assert server.process.wait_for_line("will writing 3", start)
    peer.proxy().write_attribute("double_scalar", 10.0)
    assert device.read_attribute("Value").value == 21.0


@pytest.mark.parametrize("attribute, reason", [
    ("string_scalar", "MENSUREX_UNSUPPORTED_TYPE"),
    ("state_scalar", "MENSUREX_UNSUPPORTED_TYPE"),
    ("double_spectrum", "MENSUREX_NOT_A_SCALAR"),
])
def test_non_numeric_remote_attribute_fails_both_ways(setup, attribute, reason):
    server, peer = setup
    device = server.proxy(f"test/conv/{attribute}")
    with pytest.raises(tango.DevFailed) as failure:
        device.read_attribute("Value")
    assert reason in reasons(failure)
    before = peer.write_count()
    with pytest.raises(tango.DevFailed) as failure:
        device.write_attribute("Value", 1.0)
    assert reason in reasons(failure)
    assert peer.write_count() == before


def test_reading_of_invalid_quality_fails_clearly(setup):
    server, _ = setup
    with pytest.raises(tango.DevFailed) as failure:
        server.proxy("test/conv/invalid_scalar").read_attribute("Value")
    assert "MENSUREX_NO_VALUE" in reasons(failure)
    assert any("ATTR_INVALID" in error.desc for error in failure.value.args)


def test_failed_read_keeps_the_server_serving(setup):
    server, peer = setup
    with pytest.raises(tango.DevFailed):
        server.proxy("test/conv/string_scalar").read_attribute("Value")
    peer.proxy().write_attribute("double_scalar", 5.0)
    assert server.proxy("test/conv/double_scalar").read_attribute("Value").value == 5.0
    assert server.process.alive
