"""Remote devices that are down: at start-up, and while the device serves."""

import threading
import time

import pytest
import tango

from conftest import PeerServer, free_port, one_attribute
from reliability import wait_until

CONNECTION_FAILED = "Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy]"


def device_on(peer, attribute="double_scalar", read="x", write="x"):
    name = peer.attribute_name(attribute) if isinstance(peer, PeerServer) else peer
    return one_attribute(name, read, write)


@pytest.mark.parametrize("name", [
    # A free port: nothing listens there.
    lambda: f"tango://127.0.0.1:{free_port()}/test/absent/1/double_scalar#dbase=no",
    # A host that does not resolve.
    lambda: "tango://nohost.invalid:10000/test/absent/1/double_scalar#dbase=no",
], ids=["closed-port", "unresolvable-host"])
def test_unreachable_peer_at_start_faults_without_crashing(start_mensurex, name):
    attribute = name()
    server = start_mensurex({"test/fault/absent": device_on(attribute)})
    device = server.proxy("test/fault/absent")
    assert device.status() == CONNECTION_FAILED
    assert (f"Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy: "
            f"{attribute}]") in server.lines
    for _ in range(3):
        assert device.state() == tango.DevState.FAULT
        assert device.read_attribute("Value").value == 0.0
        device.write_attribute("Value", 1.0)
        device.Init()
        assert device.status() == CONNECTION_FAILED
    assert server.stop() == 0


def test_peer_that_comes_back_is_served_after_init(start_mensurex):
    port = free_port()
    later = f"tango://127.0.0.1:{port}/test/fault/later/double_scalar#dbase=no"
    server = start_mensurex({"test/fault/later": device_on(later, read="x*10")})
    device = server.proxy("test/fault/later")
    assert device.state() == tango.DevState.FAULT

    peer = PeerServer("test/fault/later", port)
    try:
        peer.proxy().write_attribute("double_scalar", 4.0)
        device.Init()
        # Each run starts afresh: nothing of the earlier failure remains.
        assert device.state() == tango.DevState.ON
        assert device.status() == "The device is in UNKNOWN state."
        assert device.read_attribute("Value").value == 40.0
    finally:
        peer.kill()
    assert server.stop() == 0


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
    server = start_mensurex({"test/fault/killed": device_on(peer)})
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
        assert device.state() == tango.DevState.FAULT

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
        assert device.state() == tango.DevState.ON
    finally:
        for reader in readers:
            reader.running = False
        for reader in readers:
            reader.join(10)
    assert server.process.alive
    assert server.stop() == 0


def test_init_while_the_peer_is_down_releases_its_old_proxies_safely(start_mensurex, start_peer):
    peer = start_peer("test/fault/reinit")
    server = start_mensurex({"test/fault/reinit": device_on(peer)})
    device = server.proxy("test/fault/reinit")
    assert device.state() == tango.DevState.ON
    peer.kill()
    device.Init()
    assert device.status() == CONNECTION_FAILED
    assert device.state() == tango.DevState.FAULT
    peer.restart()
    assert wait_until(lambda: (device.Init(), device.state())[1] == tango.DevState.ON)
    assert device.read_attribute("Value").value == 0.0
    peer.kill()
    # Shutdown with a live proxy whose remote device is gone.
    assert server.stop() == 0
