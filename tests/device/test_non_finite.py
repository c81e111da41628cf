"""No number that no reading gave, end to end on a MariaDB-backed database.

A remote reading that is a NaN or an infinity (a broken sensor), through every
form of expression the engine has a shortcut for, gives Value no value
(quality ATTR_INVALID) in reads, in polled events and in forwarded events;
the readings around it stay valid. The largest double is a reading like any
other, read and written. A write whose result has no value is refused and
reaches nothing. A Variable_name that the language reads as a built-in puts
the device in FAULT and says why."""

import math
import sys

import pytest
import tango
from tango import AttrQuality

from support.database import peer_served, run_token
from support.event_recorder import EventRecorder

CHANGE = tango.EventType.CHANGE_EVENT
TOKEN = run_token()
PEER_INSTANCE = f"nfpeer_{TOKEN}"
SERVER_INSTANCE = f"nftest_{TOKEN}"
PEER = f"test/nfpeer_{TOKEN}/1"
LARGEST = sys.float_info.max

# Each read expression with what it makes of the reading 3: the lone
# variable, the two constant-operand shortcuts of a product and a quotient,
# a power, a sum over a product, and a routine.
EXPRESSIONS = [("x", 3.0), ("x/200", 0.015), ("x*200", 600.0), ("x^2", 9.0), ("2*x+1", 7.0),
               ("log(x)", math.log(3.0))]
NO_NUMBERS = ["nan", "inf", "-inf"]
# A device named like the variable a site would choose, for each built-in
# kind the parser reads first: the constant in its three spellings, and a
# function.
SHADOWED = [("pi", "the constant pi"), ("PI", "the constant PI"), ("Pi", "the constant Pi"),
            ("sin", "the function sin")]
# Write expressions without a value for a set-point, with what the error
# names: an operand outside the domain, and a result beyond the largest double.
NO_RESULT_WRITES = [("log(x)", -1.0, "ERROR_VALUE"), ("exp(x)", 800.0, "the value inf is not finite"),
                    ("x*x", 1e200, "ERROR_VALUE")]


def polled_device(i):
    return f"test/nf_{TOKEN}/polled{i}"


def forwarded_device(i):
    return f"test/nf_{TOKEN}/forward{i}"


def shadowed_device(i):
    return f"test/nf_{TOKEN}/shadowed{i}"


def write_device(i):
    return f"test/nf_{TOKEN}/write{i}"


OVERFLOW = f"test/nf_{TOKEN}/overflow"  # Value = exp(x)


@pytest.fixture(scope="module")
def peer(db):
    with peer_served(db, PEER_INSTANCE, PEER) as shared:
        yield shared


def properties(attribute, read="x", write="x", variable="x"):
    raw = f"{PEER}/{attribute}"
    return {"AttributeName_read": raw, "AttributeName_write": raw, "Variable_name": variable,
            "Expression_read": read, "Expression_write": write}


@pytest.fixture(scope="module")
def server(db, peer, mensurex_executable):
    devices = {}
    for i, (expression, _) in enumerate(EXPRESSIONS):
        devices[polled_device(i)] = properties("double_scalar", read=expression)
        devices[forwarded_device(i)] = properties("pushed_scalar", read=expression)
    for i, (name, _) in enumerate(SHADOWED):
        devices[shadowed_device(i)] = properties("double_scalar", read=f"{name}/200", write=f"{name}*200",
                                                 variable=name)
    for i, (expression, _, _) in enumerate(NO_RESULT_WRITES):
        devices[write_device(i)] = properties("double_scalar", write=expression)
    devices[OVERFLOW] = properties("double_scalar", read="exp(x)")
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", list(devices))
    client = db.client()
    try:
        for device, props in devices.items():
            client.put_device_property(device, props)
        for i in range(len(EXPRESSIONS)):
            client.put_device_property(polled_device(i), {"polled_attr": ["value", "100"]})
            client.put_device_attribute_property(polled_device(i), {"Value": {"abs_change": ["0.001"]}})
        process = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-non-finite.log")
        yield process
        process.stop()
    finally:
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")


@pytest.fixture
def remote(peer, server):
    """The peer, reading 3 on double_scalar before and after each test."""
    proxy = peer.proxy()
    proxy.SetDoubleReading("3")
    yield proxy
    proxy.SetDoubleReading("3")


def read_from_the_remote(db, device):
    proxy = db.device_proxy(device)
    proxy.set_source(tango.DevSource.DEV)  # not the polling cache: the read path itself
    return proxy.read_attribute("Value")


@pytest.mark.parametrize("no_number", NO_NUMBERS)
@pytest.mark.parametrize("index", range(len(EXPRESSIONS)), ids=[e for e, _ in EXPRESSIONS])
def test_a_reading_that_is_no_number_gives_no_value_to_read(db, remote, index, no_number):
    device = polled_device(index)
    remote.SetDoubleReading(no_number)
    value = read_from_the_remote(db, device)
    assert (value.value, value.quality) == (None, AttrQuality.ATTR_INVALID), EXPRESSIONS[index]
    remote.SetDoubleReading("3")
    value = read_from_the_remote(db, device)
    assert (value.value, value.quality) == (pytest.approx(EXPRESSIONS[index][1]), AttrQuality.ATTR_VALID)


def valid_values(recorder):
    return [e.value for e in recorder.events() if e.error is None and e.quality != AttrQuality.ATTR_INVALID]


def invalid_count(recorder):
    return sum(e.error is None and e.quality == AttrQuality.ATTR_INVALID for e in recorder.events())


def count_of(recorder, expected):
    return sum(v == pytest.approx(expected) for v in valid_values(recorder))


def check_events_of(recorder, expected, give):
    """Readings of 3, then each no-number with 3 after it; every event is
    either the value of 3 or no value. (The first event may be the no value
    that an earlier test left in the polling cache: each step waits for an
    event after it.)"""
    assert recorder.wait_for(lambda events: count_of(recorder, expected) >= 1)
    for no_number in NO_NUMBERS:
        invalid_before, valid_before = invalid_count(recorder), count_of(recorder, expected)
        give(no_number)
        assert recorder.wait_for(lambda events: invalid_count(recorder) > invalid_before), no_number
        give("3")
        assert recorder.wait_for(lambda events: count_of(recorder, expected) > valid_before), no_number
    assert [e.error for e in recorder.events()] == [None] * len(recorder.events())
    assert all(v == pytest.approx(expected) for v in valid_values(recorder)), recorder.events()
    assert all(e.value is None for e in recorder.events() if e.quality == AttrQuality.ATTR_INVALID)


@pytest.mark.parametrize("index", range(len(EXPRESSIONS)), ids=[e for e, _ in EXPRESSIONS])
def test_polled_events_give_no_value_for_a_reading_that_is_no_number(db, remote, index):
    recorder = EventRecorder(db.device_proxy(polled_device(index)), "Value", CHANGE)
    try:
        check_events_of(recorder, EXPRESSIONS[index][1], remote.SetDoubleReading)
    finally:
        recorder.close()


@pytest.mark.parametrize("index", range(len(EXPRESSIONS)), ids=[e for e, _ in EXPRESSIONS])
def test_forwarded_events_give_no_value_for_a_reading_that_is_no_number(db, remote, index):
    device = db.device_proxy(forwarded_device(index))
    remote.PushChange(3.0)
    recorder = EventRecorder(device, "Value", CHANGE)
    try:
        check_events_of(recorder, EXPRESSIONS[index][1], lambda text: remote.PushChange(float(text)))
        assert not device.is_attribute_polled("Value")
    finally:
        recorder.close()


def test_a_result_beyond_the_largest_double_gives_no_value(db, remote):
    remote.SetDoubleReading("800")  # exp(800) overflows to an infinity
    value = read_from_the_remote(db, OVERFLOW)
    assert (value.value, value.quality) == (None, AttrQuality.ATTR_INVALID)
    remote.SetDoubleReading("709")
    value = read_from_the_remote(db, OVERFLOW)
    assert (value.value, value.quality) == (pytest.approx(math.exp(709)), AttrQuality.ATTR_VALID)


def test_the_largest_double_is_read_and_written_as_a_number(db, remote, peer):
    remote.SetDoubleReading(repr(LARGEST))
    value = read_from_the_remote(db, polled_device(0))  # Value = x
    assert (value.value, value.quality) == (LARGEST, AttrQuality.ATTR_VALID)
    # Beyond the operators' domain, it has no value in x/200.
    value = read_from_the_remote(db, polled_device(1))
    assert value.quality == AttrQuality.ATTR_INVALID
    before = peer.proxy().read_attribute("write_count").value
    db.device_proxy(polled_device(0)).write_attribute("Value", LARGEST)
    assert peer.proxy().read_attribute("write_count").value == before + 1
    assert peer.proxy().read_attribute("double_scalar").value == LARGEST


@pytest.mark.parametrize("index", range(len(NO_RESULT_WRITES)), ids=[e for e, _, _ in NO_RESULT_WRITES])
def test_a_write_without_a_value_is_refused_and_nothing_is_written(db, remote, peer, index):
    expression, set_point, named = NO_RESULT_WRITES[index]
    device = db.device_proxy(write_device(index))
    before = peer.proxy().read_attribute("write_count").value
    with pytest.raises(tango.DevFailed) as failure:
        device.write_attribute("Value", set_point)
    error = failure.value.args[0]
    assert error.reason == "MENSUREX_INVALID_VALUE", error
    assert f"gave no value ({named})" in error.desc, error.desc
    assert peer.proxy().read_attribute("write_count").value == before
    device.write_attribute("Value", 1.0)  # the device stays in service
    assert peer.proxy().read_attribute("write_count").value == before + 1


@pytest.mark.parametrize("index", range(len(SHADOWED)), ids=[n for n, _ in SHADOWED])
def test_a_variable_named_like_a_built_in_puts_the_device_in_fault(db, remote, peer, index):
    name, builtin = SHADOWED[index]
    device = db.device_proxy(shadowed_device(index))
    assert device.state() == tango.DevState.FAULT
    assert device.status() == f"Variable_name {name} cannot be used: the expressions read it as {builtin}"
    before = peer.proxy().read_attribute("write_count").value
    with pytest.raises(tango.DevFailed):
        device.read_attribute("Value")
    with pytest.raises(tango.DevFailed):
        device.write_attribute("Value", 2.0)
    assert peer.proxy().read_attribute("write_count").value == before
