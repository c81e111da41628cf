"""A frozen remote holds up no other device: with one device's remote stopped
(SIGSTOP) for good, or its host cut off (network namespaces, netns.py),
devices of the same server on a healthy remote are re-initialised in a loop,
each Init dropping and making its own subscription, and every Init returns in
its usual time.

libtango's keep-alive thread holds the event consumer's lock on its maps of
subscriptions while it reconnects to a remote's admin device, for as long as
that call takes with a frozen remote, and a subscription or unsubscription
made on an Init's thread waits behind it: 9 s and more while omniORB's call
and connect timeouts were the library's defaults, about 100 ms at most since
the server fixes them at 100 ms for the whole process. The Init durations
are printed (pytest -s); the bound asserted is a hang detector only."""

import statistics
import time

import pytest
import tango

from support import netns
from support.cross_host import Site
from support.database import RegisteredPeer, require_database, run_token
from support.event_recorder import EventRecorder
from support.reliability import freeze, thaw, wait_until
from support.servers import PEER_SCRIPT, PYTHON

TOKEN = run_token()
FROZEN_INSTANCE = f"frzpeer_{TOKEN}"
HEALTHY_INSTANCE = f"hlthpeer_{TOKEN}"
SERVER_INSTANCE = f"frz_{TOKEN}"
FROZEN_PEER = f"test/frzpeer_{TOKEN}/1"
HEALTHY_PEER = f"test/hlthpeer_{TOKEN}/1"
FROZEN = f"test/frz_{TOKEN}/frozen"
# Each neighbour is the only one on its attribute: its Init drops and makes
# the subscription.
NEIGHBOURS = {f"test/frz_{TOKEN}/scalar": "pushed_scalar", f"test/frz_{TOKEN}/setting": "pushed_setting"}
RUNS = 30
# 45 s of Inits span several of the keep-alive's checks of the heartbeats
# (every 10 s), at which it reconnects to the silent remote.
RUN_SPACING_S = 1.5
# A hang detector only: an Init of these devices takes a few ms.
INIT_BOUND_S = 2.0
ON = tango.DevState.ON
CHANGE = tango.EventType.CHANGE_EVENT


def properties(raw):
    return {"AttributeName_read": raw, "AttributeName_write": raw, "Variable_name": "x",
            "Expression_read": "2*x+1", "Expression_write": "(x-1)/2"}


@pytest.fixture(scope="module")
def peers(db):
    started = []
    try:
        for instance, device in ((FROZEN_INSTANCE, FROZEN_PEER), (HEALTHY_INSTANCE, HEALTHY_PEER)):
            db.add_server(f"MensurexPeer/{instance}", "MensurexPeer", [device])
            started.append(RegisteredPeer(db, instance, device).start())
        yield started
    finally:
        for peer in started:
            thaw(peer.process.proc.pid)
            peer.stop()
        for instance in (FROZEN_INSTANCE, HEALTHY_INSTANCE):
            db.delete_server(f"MensurexPeer/{instance}")


@pytest.fixture(scope="module")
def server(db, peers, mensurex_executable):
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", [FROZEN, *NEIGHBOURS])
    client = db.client()
    try:
        client.put_device_property(FROZEN, properties(f"{FROZEN_PEER}/pushed_scalar"))
        for device, attribute in NEIGHBOURS.items():
            client.put_device_property(device, properties(f"{HEALTHY_PEER}/{attribute}"))
        process = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-frozen.log")
        yield process
        process.stop()
    finally:
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")


def timed_init(device):
    start = time.monotonic()
    device.Init()
    return time.monotonic() - start


def wait_for_forwarding(device, push, raw):
    """`device` forwards its remote's events: `push(raw)` reaches its Value."""
    recorder = EventRecorder(device, "Value", CHANGE)
    try:
        push(raw)
        assert recorder.wait_for_value(2 * raw + 1, timeout=30), device.name()
    finally:
        recorder.close()


def push_on(peer_proxy, attribute):
    if attribute == "pushed_scalar":
        return lambda raw: peer_proxy.PushChange(raw)
    return lambda raw: peer_proxy.write_attribute(attribute, raw)


def reinit_in_a_loop(neighbours):
    """RUNS rounds of an Init of every neighbour: the Init durations, and
    the rounds whose slowest Init passed INIT_BOUND_S."""
    durations, stalled = [], []
    for run in range(RUNS):
        slowest = 0.0
        for device in neighbours:
            took = timed_init(device)
            durations.append(took)
            slowest = max(slowest, took)
        if slowest > INIT_BOUND_S:
            stalled.append((run, round(slowest, 2)))
        time.sleep(RUN_SPACING_S)
    print(f"\nneighbour Inits: {len(durations)}, median {statistics.median(durations) * 1000:.1f} ms, "
          f"90th percentile {statistics.quantiles(durations, n=10)[-1] * 1000:.1f} ms, "
          f"max {max(durations) * 1000:.1f} ms, stalled runs {len(stalled)} of {RUNS}: {stalled}")
    return durations, stalled


def test_neighbour_inits_are_not_held_up_by_a_frozen_remote(db, peers, server):
    frozen_peer, healthy_peer = peers
    neighbours = {name: db.device_proxy(name, timeout_ms=30000) for name in NEIGHBOURS}
    frozen = db.device_proxy(FROZEN)
    for device in (frozen, *neighbours.values()):
        assert wait_until(lambda: device.state() == ON), device.status()
    # The frozen device's subscription is in place: the keep-alive watches
    # its remote's admin device.
    wait_for_forwarding(frozen, push_on(frozen_peer.proxy(), "pushed_scalar"), 3.0)

    freeze(frozen_peer.process.proc.pid)
    try:
        _, stalled = reinit_in_a_loop(list(neighbours.values()))
    finally:
        thaw(frozen_peer.process.proc.pid)
    assert not stalled, f"{len(stalled)} of {RUNS} runs had an Init over {INIT_BOUND_S} s: {stalled}"

    # The neighbours forward their remote's events again after all those
    # Inits, each from a subscription of its own.
    for name, attribute in NEIGHBOURS.items():
        wait_for_forwarding(neighbours[name], push_on(healthy_peer.proxy(), attribute), 11.0)


@pytest.fixture(scope="module")
def cut_site(mensurex_executable, tmp_path_factory):
    """The database, the remote to be cut off, a healthy remote and the
    server, each on a host of its own; the test runs as a client on a fifth."""
    require_database()
    netns.require_netns()
    network = netns.Network()
    try:
        site = Site(network, tmp_path_factory.mktemp("cut-remote"), mensurex_executable)
        try:
            site.hosts["healthy"] = network.add_host("healthy")
            network.enter(site.hosts["client"])
            site.start_database()
            for role, instance, device, port in (("remote", FROZEN_INSTANCE, FROZEN_PEER, 20000),
                                                 ("healthy", HEALTHY_INSTANCE, HEALTHY_PEER, 20001)):
                site.register(f"MensurexPeer/{instance}", "MensurexPeer", {device: {}})
                site.start_server(role, [PYTHON, str(PEER_SCRIPT), instance], port, f"peer-{role}.log")
            devices = {FROZEN: properties(site.attribute(FROZEN_PEER, "pushed_scalar"))}
            for name, attribute in NEIGHBOURS.items():
                devices[name] = properties(site.attribute(HEALTHY_PEER, attribute))
            site.register(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", devices)
            site.start_server("mensurex", [mensurex_executable, SERVER_INSTANCE], 30000, "mensurex.log")
            yield site
        finally:
            site.close()
    finally:
        network.close()


def test_neighbour_inits_are_not_held_up_by_a_remote_cut_off(cut_site):
    site = cut_site
    neighbours = {name: site.proxy(name, timeout_ms=30000) for name in NEIGHBOURS}
    frozen = site.proxy(FROZEN)
    for device in (frozen, *neighbours.values()):
        assert wait_until(lambda: device.state() == ON, timeout=30), device.status()
    wait_for_forwarding(frozen, push_on(site.proxy(FROZEN_PEER), "pushed_scalar"), 3.0)

    site.hosts["remote"].cut()
    try:
        _, stalled = reinit_in_a_loop(list(neighbours.values()))
    finally:
        site.hosts["remote"].restore()
    assert not stalled, f"{len(stalled)} of {RUNS} runs had an Init over {INIT_BOUND_S} s: {stalled}"
    for name, attribute in NEIGHBOURS.items():
        wait_for_forwarding(neighbours[name], push_on(site.proxy(HEALTHY_PEER), attribute), 11.0)
