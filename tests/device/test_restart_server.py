"""RestartServer of a server of many devices, on a real MariaDB-backed
database: forwarding devices on a remote that changes all the time (a
forwarded reading still queued must never reach a device being deleted),
and polled devices (the polling pool keeps its size and its isolation, and
the library's stored pool configuration does not break the next restart);
the server's resident memory over rounds."""

import os
import time

import pytest
import tango

from support import reliability
from support.database import RegisteredPeer, run_token
from support.event_recorder import EventRecorder
from support.reliability import built_with_address_sanitizer

TOKEN = run_token()


def register_server(db, instance, names, remote_attribute):
    db.add_server(f"Mensurex/{instance}", "Mensurex", names)
    client = db.client()
    for index, name in enumerate(names):
        remote = remote_attribute(index)
        client.put_device_property(name, {"AttributeName_read": remote, "AttributeName_write": remote,
                                          "Variable_name": "x", "Expression_read": "2*x+1",
                                          "Expression_write": "x"})


@pytest.fixture
def peers(db):
    """start(count): that many peers, each registered as a server of its own."""
    started, registered = [], []

    def start(count, prefix):
        devices = []
        for n in range(count):
            instance = f"{prefix}_{TOKEN}_{n}"
            device = f"test/{prefix}_{TOKEN}/{n}"
            db.add_server(f"MensurexPeer/{instance}", "MensurexPeer", [device])
            registered.append(f"MensurexPeer/{instance}")
            started.append(RegisteredPeer(db, instance, device).start())
            devices.append(started[-1])
        return devices

    yield start
    for peer in started:
        peer.stop()
    for server in registered:
        db.delete_server(server)


@pytest.fixture
def servers(db, mensurex_executable):
    """start(instance, log): a registered Mensurex instance; each is checked
    alive and then stopped (exit 0) at the end."""
    started, instances = [], []

    def start(instance, log, timeout=180):
        instances.append(instance)
        started.append(db.start_server(mensurex_executable, instance, log, timeout=timeout))
        return started[-1]

    yield start
    try:
        for process in started:
            assert process.alive(), process.output()[-4000:]
            assert process.stop(timeout=60) == 0, process.output()[-4000:]
    finally:
        for instance in instances:
            db.delete_server(f"Mensurex/{instance}")


def restart_and_wait(db, instance, process, names, timeout=180):
    """RestartServer through the admin device; returns once every device
    answers again. Fails at once when the server died."""
    admin = db.device_proxy(f"dserver/Mensurex/{instance}", timeout_ms=10000)
    admin.command_inout("RestartServer")
    # The admin device answers the command before the restart begins.
    time.sleep(0.5)
    proxies = [db.device_proxy(name, timeout_ms=10000) for name in names]
    deadline = time.monotonic() + timeout
    pending = list(proxies)
    while pending and time.monotonic() < deadline:
        assert process.alive(), f"the server died ({process.proc.returncode}):\n{process.output()[-4000:]}"
        try:
            pending[-1].ping()
            pending.pop()
        except tango.DevFailed:
            time.sleep(0.1)
    assert not pending, f"{len(pending)} devices did not answer within {timeout} s after RestartServer"
    assert process.alive(), process.output()[-4000:]


def test_restart_rounds_of_many_forwarding_devices_on_a_fast_changing_remote(db, peers, servers):
    # The crash came between rounds 2 and 8 with 1,000 devices, once a first
    # or confirming reading, or an event, was still queued for a device of
    # the class when Tango began deleting them all.
    (peer,) = peers(1, "rspeer")
    instance = f"restartfwd_{TOKEN}"
    names = [f"test/restartfwd_{TOKEN}/{n:03d}" for n in range(400)]
    register_server(db, instance, names, lambda _: f"{peer.device}/pushed_scalar")
    process = servers(instance, "mensurex-restart-forwarding.log")
    # Subscribers on some of the devices: Tango keeps their subscriptions
    # across the restart, so each forwarded reading goes the whole way
    # through the library's event supply.
    recorders = [EventRecorder(db.device_proxy(name), "Value", tango.EventType.CHANGE_EVENT)
                 for name in names[::20]]
    rounds = 8
    peer.proxy().PushBurst([rounds * 60 * 500, 500])
    try:
        for _ in range(rounds):
            restart_and_wait(db, instance, process, names)
        for recorder in recorders:
            recorder.clear()
        assert all(recorder.wait_for(lambda events: any(e.error is None for e in events))
                   for recorder in recorders), "a subscriber got no forwarded reading after the restarts"
    finally:
        for recorder in recorders:
            recorder.close()
    # Still forwarding after the last round: a device's Value follows the
    # stream by itself.
    probe = db.device_proxy(names[0])
    first = probe.read_attribute("Value").value
    assert reliability.wait_until(lambda: probe.read_attribute("Value").value != first, timeout=20)


def polled_server(db, peers, servers, count, prefix, period_ms):
    remotes = peers(count // 10, f"{prefix}peer")
    instance = f"{prefix}_{TOKEN}"
    names = [f"test/{prefix}_{TOKEN}/{n:03d}" for n in range(count)]
    register_server(db, instance, names, lambda n: f"{remotes[n % len(remotes)].device}/double_scalar")
    process = servers(instance, f"mensurex-{prefix}.log")
    # Polled as a client sets it: Tango stores the polling and the pool's
    # layout, and the restart polls again from them.
    for name in names:
        db.device_proxy(name, timeout_ms=10000).poll_attribute("Value", period_ms)
    return instance, names, remotes, process


def oldest_reading_age(proxies):
    """The age, in seconds, of the oldest polled reading of Value among
    `proxies`; infinite when Tango calls one's cache not updated any more."""
    now = time.time()
    ages = []
    for proxy in proxies:
        try:
            reading = proxy.read_attribute("Value")
        except tango.DevFailed as e:
            if e.args[0].reason != "API_NotUpdatedAnyMore":
                raise
            return float("inf")
        ages.append(now - reading.time.totime())
    return max(ages)


def test_polling_pool_keeps_its_isolation_across_restart_server(db, peers, servers):
    # After one RestartServer every polled device sat on one thread: with one
    # remote frozen, all the neighbours went stale.
    period_ms = 1000
    instance, names, remotes, process = polled_server(db, peers, servers, 40, "rspool", period_ms)
    restart_and_wait(db, instance, process, names)
    frozen_remote = remotes[0]
    neighbours = [db.device_proxy(name) for n, name in enumerate(names) if n % len(remotes) != 0]
    for proxy in neighbours:
        proxy.set_source(tango.DevSource.CACHE)
    assert reliability.wait_until(lambda: oldest_reading_age(neighbours) < 2 * period_ms / 1000, timeout=20)
    reliability.freeze(frozen_remote.process.proc.pid)
    try:
        ages = []
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            ages.append(oldest_reading_age(neighbours))
            time.sleep(0.25)
    finally:
        reliability.thaw(frozen_remote.process.proc.pid)
    # A reading is at most one period old, plus the time of a poll on a busy
    # machine.
    assert max(ages) < period_ms / 1000 + 0.6, f"a neighbour went stale: {max(ages):.2f} s"


def test_hundred_polled_devices_survive_restart_server_rounds(db, peers, servers):
    # The second round aborted in the library's check of the stored pool
    # configuration, split inside a device name.
    instance, names, _, process = polled_server(db, peers, servers, 100, "rsrounds", 500)
    for _ in range(3):
        restart_and_wait(db, instance, process, names)
    proxy = db.device_proxy(names[-1])
    assert proxy.is_attribute_polled("Value")
    reading = proxy.read_attribute("Value")
    assert reading.quality == tango.AttrQuality.ATTR_VALID


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS")


def test_resident_memory_stays_flat_over_restart_rounds(db, peers, servers, mensurex_executable):
    # Each round built the devices in another thread's malloc arena while
    # the deleted devices' memory stayed resident in theirs: the server grew
    # by about the size of its devices at many rounds.
    if built_with_address_sanitizer(mensurex_executable):
        pytest.skip("AddressSanitizer's allocator has no arenas, and keeps freed blocks in quarantine")
    (peer,) = peers(1, "rsmempeer")
    instance = f"restartmem_{TOKEN}"
    names = [f"test/restartmem_{TOKEN}/{n:03d}" for n in range(300)]
    register_server(db, instance, names, lambda _: f"{peer.device}/pushed_scalar")
    process = servers(instance, "mensurex-restart-memory.log")
    # The first start builds the devices on the main thread, in the main
    # arena; each round builds them on a restart thread of its own.
    started = resident_mib(process.proc.pid)
    after = []
    for _ in range(8):
        restart_and_wait(db, instance, process, names)
        after.append(resident_mib(process.proc.pid))
    print(f"resident memory {started:.1f} MiB, then {[round(m, 1) for m in after]} MiB")
    # Without the mend, 300 devices grew it by 15 MiB at the first round,
    # and as much again at some of the later ones.
    assert max(after) - started < 8, f"resident memory {started:.0f} MiB, then {[round(m) for m in after]} MiB"


def test_restart_server_sent_again_at_once_waits_for_the_restart_before_it(db, peers, servers):
    # libtango runs each RestartServer on a thread of its own, which goes on
    # starting the devices' polling after they answer, and began the next
    # restart at once: it deleted the devices while the one before still
    # started their polling, and the process aborted.
    instance, names, _, process = polled_server(db, peers, servers, 100, "rsagain", 500)
    admin = db.device_proxy(f"dserver/Mensurex/{instance}", timeout_ms=10000)
    accepted, refused = 0, 0
    deadline = time.monotonic() + 120
    while accepted < 5 and time.monotonic() < deadline:
        try:
            admin.command_inout("RestartServer")
            accepted += 1
        except tango.DevFailed as e:
            reasons = [error.reason for error in e.args]
            # A restart that has not ended within the wait is refused, not
            # run; while one deletes and builds the devices, the admin device
            # is not served either.
            assert "MENSUREX_RESTART_IN_PROGRESS" in reasons or "API_CantConnectToDevice" in reasons, e
            refused += "MENSUREX_RESTART_IN_PROGRESS" in reasons
        assert process.alive(), f"the server died ({process.proc.returncode}):\n{process.output()[-4000:]}"
        time.sleep(0.02)
    print(f"{accepted} RestartServer accepted, {refused} refused")
    assert accepted == 5

    def answers_polled(proxy):
        try:
            return (proxy.is_attribute_polled("Value")
                    and proxy.read_attribute("Value").quality == tango.AttrQuality.ATTR_VALID)
        except tango.DevFailed:
            return False  # the last restart still runs

    for name in (names[0], names[-1]):
        proxy = db.device_proxy(name)
        assert reliability.wait_until(lambda: answers_polled(proxy), timeout=60), name
    assert process.alive(), process.output()[-4000:]
