"""Set-points that are fine but whose converted result is no number, or does
not fit the remote type: the device must refuse the write with an error that
names the value, and the peer must receive nothing. (Set-points that are no
number themselves are refused by Tango before the device sees them, and
out-of-range set-points written unchanged are covered by test_conversion.py;
here the expression makes the bad value.)"""

import pytest
import tango

from support.servers import PeerServer, one_attribute

# (remote attribute, write expression, bad set-point, value the error must
# name, a set-point that the same device writes fine)
CASES = [
    ("double_scalar", "exp(x)", 1000.0, "inf", 0.0),
    ("double_scalar", "-exp(x)", 1000.0, "(ERROR_VALUE)", 0.0),  # an overflow has no value
    ("float_scalar", "exp(x)", 1000.0, "inf", 0.0),
    ("float_scalar", "x*1E10", 1e30, None, 1.0),       # beyond single precision
    ("long_scalar", "-exp(x)", 1000.0, "(ERROR_VALUE)", 0.0),
    ("long_scalar", "x*1000", 3e6, None, 1.0),          # beyond 32 bits
    ("short_scalar", "x*1000", 40.0, None, 1.0),        # 40000: beyond 16 bits, never wrapped
    ("ushort_scalar", "x-70000", 1.0, None, 70000.0),   # negative for an unsigned type
    ("bool_scalar", "exp(x)", 1000.0, "inf", 0.0),
    ("ulong64_scalar", "1/x", 0.0, None, 1.0),          # the engine's "no value"
]


def device_name(attribute, expression):
    """One device per case, numbered by its row."""
    return f"test/badwrite/{[(a, e) for a, e, *_ in CASES].index((attribute, expression))}"


@pytest.fixture(scope="module")
def setup(mensurex_factory):
    peer = PeerServer("test/peer/badwrite")
    devices = {}
    for attribute, expression, *_ in CASES:
        raw = peer.attribute_name(attribute)
        devices[device_name(attribute, expression)] = one_attribute(raw, write=expression)
    yield mensurex_factory(devices), peer
    peer.kill()


@pytest.mark.parametrize("attribute, expression, set_point, named, good", CASES)
def test_bad_result_is_refused_and_nothing_written(setup, attribute, expression, set_point, named, good):
    server, peer = setup
    device = server.proxy(device_name(attribute, expression))
    assert device.state() == tango.DevState.ON, device.status()
    before_value = peer.proxy().read_attribute(attribute).value
    before_count = peer.write_count()
    with pytest.raises(tango.DevFailed) as failure:
        device.write_attribute("Value", set_point)
    description = failure.value.args[0].desc
    assert attribute in description, description
    if named is not None:
        assert f"value {named} " in description, description
    assert peer.write_count() == before_count
    assert peer.proxy().read_attribute(attribute).value == before_value
    # The device stays in service: a good set-point still goes through.
    device.write_attribute("Value", good)
    assert peer.write_count() == before_count + 1
