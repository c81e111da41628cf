"""A remote device that stops answering (its process frozen with SIGSTOP):
Mensurex answers its own clients before their timeout, with an error that
names the remote attribute, and serves again by itself once the remote
answers."""

import re
import time
from contextlib import contextmanager

import pytest
import tango

from support import reliability
from support.reliability import Load, ROUTES, check_reads_plausible, check_write_accounting, load_devices, wait_until
from support.servers import one_attribute

TIMEOUT_REASON = "MENSUREX_REMOTE_TIMEOUT"
# Short enough for a quick test, long enough that a loaded machine running the
# sanitizer build still connects within it at start-up (400 ms did not).
SHORT_TIMEOUT = "1000"
NOT_VALID = ("Remote_timeout {} is not valid: give the milliseconds that one remote call may take, "
             "a whole number from 300 to 60000")


@contextmanager
def frozen(peer):
    """The peer's process stopped (it keeps its connections, answers nothing)
    for the duration of the block; continued even when the block fails."""
    reliability.freeze(peer.process.proc.pid)
    try:
        yield
    finally:
        reliability.thaw(peer.process.proc.pid)


def failure_of(call):
    with pytest.raises(tango.DevFailed) as failure:
        call()
    return failure.value.args[0]


@pytest.fixture
def frozen_peer(start_peer):
    return start_peer("test/peer/frozen")


# Property texts a device must refuse; "1,5" is what the database hands back
# for the two items "1" and "5".
# Below 300 ms the library's reconnections (100 ms each) would not fit in the
# third of the timeout that each call gets.
UNUSABLE = ["abc", "-5", "0", "1", "299", "2.5", "1e3", "60001", "99999999999999999999", ["1", "5"], "15 ms"]
USABLE = ["300", " 750 ", "60000"]


def test_unusable_timeouts_fault_and_usable_ones_serve(start_mensurex, peer):
    raw = peer.attribute_name("double_scalar")
    devices = {f"test/timeout/bad{i}": {**one_attribute(raw), "Remote_timeout": text}
               for i, text in enumerate(UNUSABLE)}
    devices.update({f"test/timeout/good{i}": {**one_attribute(raw), "Remote_timeout": text}
                    for i, text in enumerate(USABLE)})
    devices["test/timeout/default"] = one_attribute(raw)
    server = start_mensurex(devices)
    before = peer.write_count()
    for i, text in enumerate(UNUSABLE):
        device = server.proxy(f"test/timeout/bad{i}")
        shown = ",".join(text) if isinstance(text, list) else text
        assert device.state() == tango.DevState.FAULT
        assert device.status() == NOT_VALID.format(shown)
        # Both directions disabled, as for any configuration fault.
        for call in (lambda: device.read_attribute("Value"), lambda: device.write_attribute("Value", 5.0)):
            with pytest.raises(tango.DevFailed) as failure:
                call()
            assert failure.value.args[0].reason == "MENSUREX_DEVICE_FAULT"
    assert peer.write_count() == before
    for name in [f"test/timeout/good{i}" for i in range(len(USABLE))] + ["test/timeout/default"]:
        device = server.proxy(name)
        assert device.state() == tango.DevState.ON, device.status()
        device.write_attribute("Value", 2.5)
        assert device.read_attribute("Value").value == 2.5
    assert server.stop() == 0


def test_the_property_is_registered_with_its_default(start_mensurex):
    server = start_mensurex({"test/timeout/registered": one_attribute("")})
    listed = list(server.admin().command_inout("QueryWizardDevProperty", "Mensurex"))
    at = listed.index("Remote_timeout")
    assert listed[at + 1] == "Time in milliseconds that one call to the remote device may take"
    assert listed[at + 2] == "2000"


def test_frozen_remote_gives_bounded_errors_that_name_it(start_mensurex, frozen_peer):
    raw = frozen_peer.attribute_name("double_scalar")
    server = start_mensurex({"test/timeout/short": {**one_attribute(raw, write="1/x"), "Remote_timeout": SHORT_TIMEOUT}})
    device = server.proxy("test/timeout/short")
    assert device.state() == tango.DevState.ON, device.status()
    device.write_attribute("Value", 4.0)
    before = frozen_peer.write_count()

    with frozen(frozen_peer):
        timed_out = failure_of(lambda: device.read_attribute("Value"))
        assert timed_out.reason == TIMEOUT_REASON
        assert timed_out.desc.startswith(f"The remote attribute {raw} did not answer a read within {SHORT_TIMEOUT} ms")
        # Within the back-off the remote is not asked again: the next
        # requests fail at once, saying so.
        refused = failure_of(lambda: device.write_attribute("Value", 2.0))
        assert refused.reason == TIMEOUT_REASON
        assert raw in refused.desc and refused.desc.endswith("nothing was written")
        assert device.state() == tango.DevState.FAULT
        assert device.status().startswith(f"The remote attribute {raw} did not answer")
        # A set-point refused before any remote call stays a plain refusal.
        assert failure_of(lambda: device.write_attribute("Value", 0.0)).reason == "MENSUREX_INVALID_VALUE"

        # Once the back-off has passed, the remote is asked again: the
        # library's connection attempt gives up after its own bound, and the
        # text says so.
        time.sleep(1.2)
        again = failure_of(lambda: device.read_attribute("Value")).desc
        assert re.fullmatch(rf"The remote attribute {re.escape(raw)} did not answer a read"
                            rf"( within {SHORT_TIMEOUT} ms|: its call timed out after \d+ ms \(limit {SHORT_TIMEOUT} ms\))",
                            again), again

    # No Init: the device serves again by itself within one back-off.
    assert wait_until(lambda: device.read_attribute("Value").value == 0.25, timeout=10)
    assert device.state() == tango.DevState.ON
    assert device.status() == "The device is in ON state."
    device.write_attribute("Value", 8.0)
    assert frozen_peer.proxy().read_attribute("double_scalar").value == 0.125
    assert frozen_peer.write_count() == before + 1
    assert server.stop() == 0


def test_devices_of_one_remote_share_its_silence(start_mensurex, frozen_peer):
    # Two devices of the server on the same frozen remote, through another
    # attribute each: once one device's read has timed out, the other's is
    # refused without asking the remote (a call per device left running
    # beside thousands of devices filled the server with threads). Once the
    # remote answers, both serve again by themselves.
    devices = {f"test/timeout/sharing{i}": {**one_attribute(frozen_peer.attribute_name(attribute)),
                                            "Remote_timeout": SHORT_TIMEOUT}
               for i, attribute in enumerate(("double_scalar", "pushed_scalar"))}
    server = start_mensurex(devices)
    first, second = (server.proxy(name) for name in devices)
    for device in (first, second):
        assert device.state() == tango.DevState.ON, device.status()
    second_raw = frozen_peer.attribute_name("pushed_scalar")
    with frozen(frozen_peer):
        timed_out = failure_of(lambda: first.read_attribute("Value"))
        assert timed_out.desc.startswith(f"The remote attribute {frozen_peer.attribute_name('double_scalar')} "
                                         f"did not answer a read within {SHORT_TIMEOUT} ms"), timed_out.desc
        refused = failure_of(lambda: second.read_attribute("Value"))
        assert refused.reason == TIMEOUT_REASON
        assert refused.desc.startswith(f"The remote attribute {second_raw} "), refused.desc
        assert "it is asked again once" in refused.desc, refused.desc
    for device in (first, second):
        assert wait_until(lambda: device.read_attribute("Value").quality == tango.AttrQuality.ATTR_VALID,
                          timeout=10)
    assert server.stop() == 0


def test_timed_out_write_says_the_remote_may_still_apply_it(start_mensurex, frozen_peer):
    # The peer's slow_scalar answers reads at once but applies a write only
    # after 1.5 s: the write call times out.
    # The device reads another attribute of the same remote device: the
    # messages of a write name the attribute written.
    raw = frozen_peer.attribute_name("slow_scalar")
    server = start_mensurex({"test/timeout/write": {**one_attribute(raw), "Remote_timeout": SHORT_TIMEOUT,
                                                    "AttributeName_read": frozen_peer.attribute_name("double_scalar")}})
    device = server.proxy("test/timeout/write")
    assert device.state() == tango.DevState.ON, device.status()
    late = failure_of(lambda: device.write_attribute("Value", 3.0))
    assert late.reason == TIMEOUT_REASON
    assert late.desc == (f"The remote attribute {raw} did not answer the write of 3 (set-point 3) "
                         f"within {SHORT_TIMEOUT} ms: the remote may still apply it")
    # It did, and only once: Mensurex sent it once and never again.
    assert wait_until(lambda: frozen_peer.write_log() == ["slow_scalar 3.0"], timeout=10)
    time.sleep(1.5)
    assert frozen_peer.write_log() == ["slow_scalar 3.0"]

    # A write is one call, with no read before it: sent to a frozen remote,
    # it waits in the remote's queue and is applied once it thaws.
    with frozen(frozen_peer):
        first = failure_of(lambda: device.write_attribute("Value", 4.0))
    assert first.reason == TIMEOUT_REASON
    assert first.desc == (f"The remote attribute {raw} did not answer the write of 4 (set-point 4) "
                          f"within {SHORT_TIMEOUT} ms: the remote may still apply it")
    assert wait_until(lambda: frozen_peer.write_log() == ["slow_scalar 3.0", "slow_scalar 4.0"], timeout=10)
    time.sleep(1.5)
    assert frozen_peer.write_log() == ["slow_scalar 3.0", "slow_scalar 4.0"]
    assert server.stop() == 0


def test_frozen_remote_under_load(start_mensurex, frozen_peer, start_peer):
    # The default timeout, eight clients with Tango's default timeout, and a
    # sibling device of the same server on a healthy remote.
    healthy = start_peer("test/peer/healthy")
    devices = load_devices(frozen_peer)
    devices["test/timeout/sibling"] = one_attribute(healthy.attribute_name("double_scalar"))
    server = start_mensurex(devices)
    sibling = server.proxy("test/timeout/sibling")
    observer = server.proxy(ROUTES[0].device)
    states = []
    with Load(server) as load:
        assert load.wait_for_requests(20), "no steady load before the freeze"
        with frozen(frozen_peer):
            froze = time.monotonic()
            deadline = froze + 6.0
            while time.monotonic() < deadline:
                sibling.write_attribute("Value", 1.5)
                assert sibling.read_attribute("Value").value == 1.5
                states.append((observer.state(), observer.status()))
                time.sleep(0.2)
        thawed = time.monotonic()
        assert reliability.wait_until(
            lambda: all(c.acked and c.acked[-1][0] > thawed and c.reads and c.reads[-1][0] > thawed
                        for c in load.clients), timeout=10), "a device did not recover by itself"
        assert load.wait_for_requests(20), "the load did not go on after recovery"
    assert not load.unexpected()

    reasons = {f[3] for f in load.failures()}
    assert reasons == {TIMEOUT_REASON}, f"failures other than the remote's timeout: {reasons}"
    descriptions = [d for c in load.clients for d in c.descriptions]
    assert all(any(frozen_peer.attribute_name(route.attribute) in d for route in ROUTES) for d in descriptions)
    assert all(f[1] >= froze for f in load.failures()), "failures before the freeze"
    assert {state for state, _ in states} == {tango.DevState.FAULT}
    assert all(status.startswith("The remote attribute ") for _, status in states)
    assert check_write_accounting(load, frozen_peer) == []
    assert check_reads_plausible(load) == []
    for route in ROUTES:
        assert server.proxy(route.device).state() == tango.DevState.ON
    assert server.stop() == 0
