"""Remote devices that are down: at start-up, during an Init, while the device
serves. The device connects again by itself, never shows a value that no
remote reading gave, and its Status explains its State in every case."""

import threading
import time

import pytest
import tango

from support.event_recorder import EventRecorder
from support.ports import free_port
from support.reliability import wait_until
from support.servers import one_attribute
from support.state_status import CONNECTION_FAILED, FAULT, refusal, status_explains_state

ON = tango.DevState.ON
PERIODIC = tango.EventType.PERIODIC_EVENT
# The longest wait between two attempts to connect, plus the attempt itself
# and a margin for a loaded machine.
RECONNECTION_S = 4 + 6


def device_on(name, read="x", write="x"):
    return one_attribute(name, read, write)


def assert_out_of_service(server, device, attribute):
    """FAULT, naming the attribute that cannot be reached; reads and writes
    refused with the status, nothing made up, nothing sent."""
    state, status = status_explains_state(device, attribute)
    assert state == FAULT
    assert status.startswith(f"{CONNECTION_FAILED} for {attribute}: "), status
    assert "connecting again in" in status
    reason, description = refusal(lambda: device.read_attribute("Value"))
    assert reason == "MENSUREX_DEVICE_FAULT" and f"{CONNECTION_FAILED} for {attribute}" in description
    start = server.process.line_count()
    reason, description = refusal(lambda: device.write_attribute("Value", 1.0))
    assert reason == "MENSUREX_DEVICE_FAULT" and "nothing was written (set-point 1)" in description
    assert not any(line.startswith("will writing") for line in server.process.lines_since(start))


def assert_serves(device, peer, read_factor):
    """In service without an Init: the remote's state, a converted reading,
    a write that arrives."""
    assert wait_until(lambda: device.state() == ON, RECONNECTION_S), device.status()
    assert status_explains_state(device) == (ON, "The device is in ON state.")
    peer.proxy().write_attribute("double_scalar", 4.0)
    assert device.read_attribute("Value").value == 4.0 * read_factor
    device.write_attribute("Value", 30.0)
    assert peer.proxy().read_attribute("double_scalar").value == 30.0


# How the remote is missing when the device starts, and how it comes.
@pytest.mark.parametrize("missing", ["no-server", "device-not-exported"])
def test_remote_down_at_start_is_served_once_it_comes_without_init(start_mensurex, start_peer, missing):
    port = free_port()
    name = f"tango://127.0.0.1:{port}/test/fault/later/double_scalar#dbase=no"
    stand_in = start_peer("test/fault/other", port) if missing == "device-not-exported" else None
    server = start_mensurex({"test/fault/later": device_on(name, read="x*10")})
    device = server.proxy("test/fault/later")
    assert_out_of_service(server, device, name)
    time.sleep(3)  # a few attempts
    assert_out_of_service(server, device, name)

    if stand_in is not None:
        stand_in.kill()
    peer = start_peer("test/fault/later", port)
    assert_serves(device, peer, 10.0)
    assert server.process.wait_for_line(f"connected to {name} for reading")
    assert server.stop() == 0


def test_unresolvable_host_stays_fault_and_keeps_naming_it(start_mensurex):
    name = "tango://nohost.invalid:10000/test/absent/1/double_scalar#dbase=no"
    server = start_mensurex({"test/fault/absent": device_on(name)})
    device = server.proxy("test/fault/absent")
    assert_out_of_service(server, device, name)
    # Each attempt waits longer, up to a few seconds (and a resolver may take
    # seconds to give up on the name at each attempt).
    assert wait_until(lambda: "connecting again in 4 s" in device.status(), 30)
    for _ in range(2):
        device.Init()
        assert_out_of_service(server, device, name)
    assert server.stop() == 0


def test_polled_value_gives_error_events_while_down_and_values_once_back(start_mensurex, start_peer):
    port = free_port()
    name = f"tango://127.0.0.1:{port}/test/fault/polled/double_scalar#dbase=no"
    server = start_mensurex({"test/fault/polled": device_on(name, read="2*x+1")})
    device = server.proxy("test/fault/polled")
    device.poll_attribute("Value", 200)
    cfg = device.get_attribute_config("Value")
    cfg.events.per_event.period = "200"
    device.set_attribute_config(cfg)
    recorder = EventRecorder(device, "Value", PERIODIC)
    try:
        assert recorder.wait_for(lambda events: sum(e.error == "MENSUREX_DEVICE_FAULT" for e in events) >= 2)
        assert all(e.value is None for e in recorder.events())
        peer = start_peer("test/fault/polled", port)
        peer.proxy().write_attribute("double_scalar", 3.0)
        assert recorder.wait_for_value(7.0, timeout=RECONNECTION_S)
    finally:
        recorder.close()
    assert server.stop() == 0


def test_remote_killed_and_restarted_during_an_init(start_mensurex, start_peer):
    peer = start_peer("test/fault/reinit")
    name = peer.attribute_name("double_scalar")
    server = start_mensurex({"test/fault/reinit": device_on(name)})
    device = server.proxy("test/fault/reinit")
    assert device.state() == ON
    peer.kill()
    device.Init()
    assert_out_of_service(server, device, name)
    peer.restart()
    assert_serves(device, peer, 1.0)
    peer.kill()
    # Shutdown with a live proxy whose remote device is gone.
    assert server.stop() == 0


def test_expression_failing_in_its_domain_gives_no_value(start_mensurex, start_peer):
    peer = start_peer("test/fault/domain")
    server = start_mensurex({"test/fault/domain": device_on(peer.attribute_name("double_scalar"), read="log(x)")})
    device = server.proxy("test/fault/domain")
    device.poll_attribute("Value", 200)
    recorder = EventRecorder(device, "Value", PERIODIC)
    try:
        for raw in (0.0, -1.0):
            peer.proxy().write_attribute("double_scalar", raw)
            value = device.read_attribute("Value")
            assert (value.quality, value.value) == (tango.AttrQuality.ATTR_INVALID, None)
            assert recorder.wait_for(lambda events: events and events[-1].quality == tango.AttrQuality.ATTR_INVALID)
            assert all(e.value is None for e in recorder.events() if e.quality == tango.AttrQuality.ATTR_INVALID)
            # The remote is fine: so is the device.
            assert status_explains_state(device) == (ON, "The device is in ON state.")
        peer.proxy().write_attribute("double_scalar", 1.0)
        assert recorder.wait_for_value(0.0)
    finally:
        recorder.close()


class Reader(threading.Thread):
    """A client that reads "Value" without pause and counts what it gets."""

    def __init__(self, proxy_factory):
        super().__init__(daemon=True)
        self.proxy = proxy_factory()
        self.proxy.set_timeout_millis(3000)
        self.running = True
        self.ok = 0
        self.failed = 0
        self.last_ok = 0.0

    def run(self):
        while self.running:
            try:
                self.proxy.read_attribute("Value")
                self.ok += 1
                self.last_ok = time.monotonic()
            except tango.DevFailed:
                self.failed += 1
            time.sleep(0.01)


def test_peer_killed_while_clients_read_and_restarted(start_mensurex, start_peer):
    peer = start_peer("test/fault/killed")
    name = peer.attribute_name("double_scalar")
    server = start_mensurex({"test/fault/killed": device_on(name)})
    readers = [Reader(lambda: server.proxy("test/fault/killed")) for _ in range(3)]
    for reader in readers:
        reader.start()
    try:
        assert wait_until(lambda: all(r.ok > 5 for r in readers))
        peer.kill()
        assert wait_until(lambda: all(r.failed > 3 for r in readers))
        device = server.proxy("test/fault/killed")
        with pytest.raises(tango.DevFailed):
            device.read_attribute("Value")
        start = server.process.line_count()
        with pytest.raises(tango.DevFailed):
            device.write_attribute("Value", 2.0)
        # The trace comes before the remote access, so it shows even then.
        assert server.process.wait_for_line("will writing 2", start)
        # The state says the remote is gone, and the status which one.
        state, status = status_explains_state(device, name)
        assert state == FAULT and "cannot be asked for its state" in status

        peer.restart()
        peer.proxy().write_attribute("double_scalar", 6.5)
        restarted = time.monotonic()
        # No Init: the device recovers by itself.
        assert wait_until(lambda: all(r.last_ok > restarted for r in readers))
        assert device.read_attribute("Value").value == 6.5
        # The write direction has its own proxy, which the library lets
        # retry a failed connection only after a second.
        assert wait_until(lambda: device.write_attribute("Value", 8.0) is None)
        assert peer.proxy().read_attribute("double_scalar").value == 8.0
        assert status_explains_state(device) == (ON, "The device is in ON state.")
    finally:
        for reader in readers:
            reader.running = False
        for reader in readers:
            reader.join(10)
    assert server.process.alive
    assert server.stop() == 0
