"""TangoTest, Tango's reference device, as a second and real peer."""

import pytest
import tango

from support.servers import one_attribute


@pytest.fixture(scope="module")
def setup(mensurex_factory, tango_test):
    def device(attribute, read="x", write="x"):
        return one_attribute(tango_test.attribute_name(attribute), read, write)

    server = mensurex_factory({
        "test/tt/double": device("double_scalar", "2*x+1", "(x-1)/2"),
        "test/tt/ushort": device("ushort_scalar"),
        "test/tt/ulong": device("ulong_scalar"),
        "test/tt/long64": device("long64_scalar"),
        "test/tt/ulong64": device("ulong64_scalar"),
        "test/tt/uchar": device("uchar_scalar"),
        "test/tt/short": device("short_scalar"),
        "test/tt/novalue": device("no_value"),
        "test/tt/throws": device("throw_exception"),
        "test/tt/string": device("string_scalar"),
        "test/tt/setpoint": {**device("double_scalar"),
                             "AttributeName_write": tango_test.attribute_name("double_scalar_w")},
    })
    return server, tango_test


def test_read_and_write_through_expressions(setup):
    server, tango_test = setup
    device = server.proxy("test/tt/double")
    device.write_attribute("Value", 7.0)
    assert tango_test.proxy().read_attribute("double_scalar").w_value == 3.0
    before = tango_test.proxy().read_attribute("double_scalar").value
    value = device.read_attribute("Value").value
    after = tango_test.proxy().read_attribute("double_scalar").value
    assert value in (2 * before + 1, 2 * after + 1)


def test_write_only_remote_attribute_takes_the_writes(setup):
    server, tango_test = setup
    server.proxy("test/tt/setpoint").write_attribute("Value", 12.25)
    assert tango_test.proxy().read_attribute("double_scalar_w").w_value == 12.25


@pytest.mark.parametrize("device, attribute, value, expected", [
    ("test/tt/ushort", "ushort_scalar", 65535.0, 65535),
    ("test/tt/ulong", "ulong_scalar", 4294967295.0, 4294967295),
    ("test/tt/long64", "long64_scalar", -2.0 ** 40 - 0.5, -2 ** 40 - 1),  # the nearest, halves away from zero
    ("test/tt/ulong64", "ulong64_scalar", 2.0 ** 63, 2 ** 63),
    ("test/tt/uchar", "uchar_scalar", 200.7, 201),
    ("test/tt/short", "short_scalar", -32768.0, -32768),
])
def test_writes_reach_tango_test_in_its_own_types(setup, device, attribute, value, expected):
    server, tango_test = setup
    server.proxy(device).write_attribute("Value", value)
    assert tango_test.proxy().read_attribute(attribute).w_value == expected


@pytest.mark.parametrize("device, attribute", [
    ("test/tt/ushort", "ushort_scalar"), ("test/tt/ulong", "ulong_scalar"), ("test/tt/long64", "long64_scalar"),
    ("test/tt/ulong64", "ulong64_scalar"), ("test/tt/uchar", "uchar_scalar"), ("test/tt/short", "short_scalar"),
])
def test_reads_give_tango_test_values(setup, device, attribute):
    server, tango_test = setup
    before = tango_test.proxy().read_attribute(attribute).value
    value = server.proxy(device).read_attribute("Value").value
    after = tango_test.proxy().read_attribute(attribute).value
    assert value in (float(before), float(after))


def test_out_of_range_write_is_refused(setup):
    server, tango_test = setup
    tango_test.proxy().write_attribute("ushort_scalar", 12)
    with pytest.raises(tango.DevFailed) as failure:
        server.proxy("test/tt/ushort").write_attribute("Value", -1.0)
    assert "MENSUREX_OUT_OF_RANGE" in [error.reason for error in failure.value.args]
    assert tango_test.proxy().read_attribute("ushort_scalar").w_value == 12


@pytest.mark.parametrize("device", ["test/tt/novalue", "test/tt/throws", "test/tt/string"])
def test_remote_reading_without_a_number_fails_the_client_read(setup, device):
    server, _ = setup
    with pytest.raises(tango.DevFailed):
        server.proxy(device).read_attribute("Value")
    assert server.process.alive


def test_state_is_tango_test_state(setup):
    server, tango_test = setup
    assert tango_test.proxy().state() == tango.DevState.RUNNING
    assert server.proxy("test/tt/double").state() == tango.DevState.RUNNING
