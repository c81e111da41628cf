"""Eight clients reading and writing "Value" at once, on two devices of one
server: nothing may be lost, duplicated or garbled, and a peer that dies under
that load must cost errors only while it is down."""

import math
import sys
import time

import pytest
import tango

from support import reliability
from support.reliability import Load, ROUTES, check_reads_plausible, check_writes_arrived, load_devices

LOAD_SECONDS = 6.0
ERROR_VALUE = sys.float_info.max


@pytest.fixture
def loaded(start_mensurex, start_peer):
    peer = start_peer("test/peer/load")
    server = start_mensurex(load_devices(peer))
    for route in ROUTES:
        assert server.proxy(route.device).state() == tango.DevState.ON, server.output()
    return server, peer


def test_concurrent_clients_lose_no_write(loaded):
    server, peer = loaded
    with Load(server) as load:
        time.sleep(LOAD_SECONDS)
    assert not load.unexpected()
    assert load.failures() == []
    acknowledged = sum(len(c.acked) for c in load.clients)
    assert all(c.acked and c.reads for c in load.clients), "a client made no progress"
    assert peer.write_count() == acknowledged
    assert check_writes_arrived(load, peer) == []
    assert check_reads_plausible(load) == []
    assert server.process.alive
    assert server.stop() == 0


# Set-points that must never reach the peer as numbers: Tango refuses the
# first three before the device sees them, the device refuses the others
# (no value, or outside the remote type once converted).
REFUSED = [
    ("test/load/double", math.nan), ("test/load/double", math.inf), ("test/load/double", -math.inf),
    ("test/load/double", ERROR_VALUE), ("test/load/long", ERROR_VALUE),
    ("test/load/long", 1e9), ("test/load/long", -1e9),
]


def test_refused_writes_among_the_load_change_nothing(loaded):
    server, peer = loaded
    proxies = {route.device: server.proxy(route.device) for route in ROUTES}
    refused = 0
    with Load(server, clients=6) as load:
        deadline = time.monotonic() + LOAD_SECONDS / 2
        while time.monotonic() < deadline:
            for device, value in REFUSED:
                with pytest.raises(tango.DevFailed) as failure:
                    proxies[device].write_attribute("Value", value)
                assert failure.value.args[0].desc.strip(), "a refusal without explanation"
                refused += 1
    assert refused >= len(REFUSED)
    assert load.failures() == [] and not load.unexpected()
    # Exactly the clients' acknowledged writes arrived, none of the refused.
    assert peer.write_count() == sum(len(c.acked) for c in load.clients)
    assert check_writes_arrived(load, peer) == []
    assert server.stop() == 0


def test_peer_killed_under_load_costs_errors_only_while_down(loaded):
    server, peer = loaded
    with Load(server) as load:
        assert load.wait_for_requests(20), "no steady load before the kill"
        killed = time.monotonic()
        peer.kill()
        # Long enough for every client to meet the dead peer several times.
        assert reliability.wait_until(lambda: all(len(c.failures) >= 3 for c in load.clients))
        restarting = time.monotonic()
        peer.restart()
        restarted = time.monotonic()
        # No Init, no restart of Mensurex: every device must come back alone.
        recovered = reliability.wait_until(
            lambda: all(c.acked and c.acked[-1][0] > restarted and c.reads and c.reads[-1][0] > restarted
                        for c in load.clients), timeout=20)
        assert recovered, "a device did not recover after the peer came back"
        back = time.monotonic()
        assert load.wait_for_requests(20), "the load did not go on after recovery"
    assert not load.unexpected()

    failures = load.failures()
    assert failures, "the clients never noticed that the peer was down"
    early = [f for f in failures if f[1] < killed]
    late = [f for f in failures if f[0] > back]
    assert early == [] and late == [], f"failures outside the outage: {early[:3]} {late[:3]}"
    # What the restarted peer received is exactly what was acknowledged since.
    assert check_writes_arrived(load, peer, since=restarting) == []
    assert check_reads_plausible(load) == []
    for route in ROUTES:
        assert server.proxy(route.device).state() == tango.DevState.ON
    assert server.process.alive
    assert server.stop() == 0


def test_init_amid_the_load_loses_nothing(loaded):
    # Init rebuilds the proxies and expressions that the clients' requests
    # use; Tango must serialise it with them, so no request may fail.
    server, peer = loaded
    devices = [server.proxy(route.device, timeout_ms=10000) for route in ROUTES]
    inits = 0
    with Load(server) as load:
        deadline = time.monotonic() + LOAD_SECONDS / 2
        while time.monotonic() < deadline:
            for device in devices:
                device.Init()
                inits += 1
                assert device.state() == tango.DevState.ON
    assert inits > 10
    assert load.failures() == [] and not load.unexpected()
    assert peer.write_count() == sum(len(c.acked) for c in load.clients)
    assert check_writes_arrived(load, peer) == []
    assert check_reads_plausible(load) == []
    assert server.stop() == 0
