"""Mensurex across hosts: the Tango database, the remote devices, the
Mensurex server and its clients each on a host of its own (network
namespaces on one bridge, see netns.py), registered and named through a real
MariaDB-backed database by their addresses. Links are cut and processes
frozen under load; Mensurex must answer in time, truthfully, and recover by
itself."""

import collections
import subprocess
import re
import threading
import time

import pytest
import tango

from support import netns
from support import reliability
from support.cross_host import DOMAIN, TIMEOUT_REASON, TOKEN, build_site
from support.database import require_database
from support.event_recorder import EventRecorder
from support.reliability import Load, check_reads_plausible, check_write_accounting
from support.servers import PYTHON

OUTAGE_SECONDS = 10.0
# The load devices' Remote_timeout: half the default. Built with the
# sanitizers, the server answered some clients only after their own 3-s
# timeout in about one run in three on 15 cores; with half the bound it
# keeps its margin. The soak (scripts/soak --cross-host) keeps the default.
ROUTE_TIMEOUT = "1000"


@pytest.fixture(scope="module")
def site(mensurex_executable, tmp_path_factory):
    require_database()
    netns.require_netns()
    network = netns.Network()
    try:
        made = build_site(mensurex_executable, tmp_path_factory.mktemp("cross-host"), network,
                          route_timeout=ROUTE_TIMEOUT)
        try:
            yield made
        finally:
            made.close()
    finally:
        network.close()


def wait_for_load(load):
    assert load.wait_for_requests(20, timeout=30), "no steady load"


def test_normal_service_across_hosts(site):
    tango_test = site.proxy(f"{DOMAIN}/tangotest")
    tango_test.write_attribute("Value", 7.0)
    raw = site.proxy(f"{DOMAIN}/tg").read_attribute("double_scalar").w_value
    assert raw == 3.0
    assert tango_test.state() == tango.DevState.RUNNING
    device = site.proxy(site.routes[0].device)
    before = site.peer.write_count()
    device.write_attribute("Value", 4.0)
    assert site.peer.proxy().read_attribute("double_scalar").value == 9.0
    assert device.read_attribute("Value").value == 4.0
    assert device.state() == tango.DevState.ON
    assert site.peer.write_count() == before + 1
    # The database knows every server by its host's address.
    for device_name, role in [(site.routes[0].device, "mensurex"), (f"{DOMAIN}/peer", "remote")]:
        info = tango.Database(*site.tango_host.split(":")).import_device(device_name)
        assert info.exported
    assert site.mensurex.alive()


def test_change_events_across_hosts(site):
    # Polled on the Mensurex host, pushed over ZMQ to a subscriber on the client host.
    device = site.proxy(site.routes[0].device)
    device.write_attribute("Value", 1.0)
    device.poll_attribute("Value", 100)
    cfg = device.get_attribute_config("Value")
    cfg.events.ch_event.abs_change = "1"
    device.set_attribute_config(cfg)
    recorder = EventRecorder(device, "Value", tango.EventType.CHANGE_EVENT)
    try:
        assert recorder.wait_for_value(1.0), recorder.events()
        device.write_attribute("Value", 11.0)
        assert recorder.wait_for_value(11.0), recorder.events()
    finally:
        recorder.close()
        device.stop_poll_attribute("Value")


# The loads of the outages so far: a write one of them was told the remote
# may still apply can reach the peer during the next.
EARLIER_LOADS = []


def freeze(site):
    reliability.freeze(site.peer_process.proc.pid)
    return lambda: reliability.thaw(site.peer_process.proc.pid)


def cut_remote(site):
    site.hosts["remote"].cut()
    return site.hosts["remote"].restore


def cut_remote_while_the_database_stalls(site):
    # After a failure the library reconnects inside the next call, and asks
    # the database there with a timeout of its own (13 s): a database slow
    # to answer then must not hold up the answers to Mensurex's clients.
    site.hosts["remote"].cut()
    database = site.database.proc.pid

    def stall():
        time.sleep(3)
        reliability.freeze(database)
        time.sleep(4)
        reliability.thaw(database)

    staller = threading.Thread(target=stall, daemon=True)
    staller.start()

    def end():
        staller.join()
        site.hosts["remote"].restore()
    return end


@pytest.mark.parametrize("outage, first_client",
                         [(cut_remote, 1), (freeze, 101), (cut_remote_while_the_database_stalls, 201)],
                         ids=["remote-link-cut", "remote-frozen", "remote-cut-database-slow"])
def test_outage_of_the_remote_under_load(site, outage, first_client):
    site.peer.proxy().ResetLog()
    with Load(site, clients=8, routes=site.routes, first=first_client) as load:
        wait_for_load(load)
        began = time.monotonic()
        end_outage = outage(site)
        try:
            time.sleep(OUTAGE_SECONDS)
        finally:
            end_outage()
        ended = time.monotonic()
        assert reliability.wait_until(
            lambda: all(c.acked and c.acked[-1][0] > ended and c.reads and c.reads[-1][0] > ended
                        for c in load.clients), timeout=20), "a device did not recover by itself"
        wait_for_load(load)
    assert not load.unexpected()
    failures = load.failures()
    assert failures, "the clients never noticed the outage"
    reasons = {f[3] for f in failures}
    assert "API_DeviceTimedOut" not in reasons, "a client met its own timeout"
    others = collections.Counter((f[3], d[:300], round(f[1] - f[0], 1)) for c in load.clients
                                 for f, d in zip(c.failures, c.descriptions) if f[3] != TIMEOUT_REASON)
    assert not others, f"failures other than the remote's timeout: {others}"
    descriptions = [d for c in load.clients for d in c.descriptions]
    assert all(any(site.attribute(f"{DOMAIN}/peer", r.attribute) in d for r in site.routes) for d in descriptions)
    assert all(f[1] >= began for f in failures), "failures before the outage"
    assert check_write_accounting(load, site.peer, earlier=EARLIER_LOADS) == []
    assert check_reads_plausible(load, earlier=EARLIER_LOADS) == []
    EARLIER_LOADS.append(load)
    assert site.mensurex.alive()


def test_each_device_keeps_its_own_bound_under_a_cut(site):
    # The client timeouts are the bounds: 300 ms and 6000 ms, plus margin.
    short = site.proxy(f"{DOMAIN}/t300", timeout_ms=1000)
    long_ = site.proxy(f"{DOMAIN}/t6000", timeout_ms=10000)
    for device in (short, long_):
        device.read_attribute("Value")
    site.hosts["remote"].cut()
    try:
        for device, bound in ((short, 300), (long_, 6000)):
            with pytest.raises(tango.DevFailed) as failure:
                device.read_attribute("Value")
            assert failure.value.args[0].reason == TIMEOUT_REASON
            # The device's bound, or the library's own, which gave up sooner.
            assert re.search(rf"did not answer a read( within {bound} ms|: its call timed out after \d+ ms "
                             rf"\(limit {bound} ms\))", failure.value.args[0].desc), failure.value.args[0].desc
        # The server's own calls to the database go on: an Init reads the
        # properties again and reports the remote it cannot reach.
        short.command_inout("Init")
        assert short.state() == tango.DevState.FAULT
        assert "TANGO_CONNECTION_FAILED" in short.status() or "MENSUREX_REMOTE_TIMEOUT" in short.status()
    finally:
        site.hosts["remote"].restore()
    short.command_inout("Init")
    assert reliability.wait_until(lambda: _reads(short) and _reads(long_), timeout=20)
    assert site.mensurex.alive()


def _reads(device):
    try:
        device.read_attribute("Value")
        return True
    except tango.DevFailed:
        return False


def test_lost_client_host_frees_the_device(site):
    slow = f"{DOMAIN}/slow"
    # A client on the lost host writes without pause to the device whose
    # writes take 1.5 s; its host is cut while one is in progress.
    code = ("import tango, itertools\n"
            f"p = tango.DeviceProxy('tango://{site.tango_host}/{slow}')\n"
            "p.set_timeout_millis(20000)\n"
            "print('writing', flush=True)\n"
            "for n in itertools.count():\n"
            "    p.write_attribute('Value', float(n))\n")
    lost = site.spawn("lost", [PYTHON, "-c", code], "lost-client.log", env=site.env())
    try:
        lost.wait_for_output("writing", timeout=30)
        assert reliability.wait_until(lambda: site.peer.write_count() > 0, timeout=20)
        time.sleep(0.5)
        site.hosts["lost"].cut()
        device = site.proxy(slow, timeout_ms=3000)
        # The write in progress ends on the server side; the device is then
        # free for the others, on this device and on the rest of the server.
        device.write_attribute("Value", 123.0)
        assert device.read_attribute("Value").value == 123.0
        other = site.proxy(site.routes[0].device)
        for value in (1.0, 2.0, 3.0):
            other.write_attribute("Value", value)
            assert other.read_attribute("Value").value == value
        assert lost.alive(), "the lost client should still be waiting for its answer"
    finally:
        # Gone for good: it sends nothing more once its link is back.
        lost.stop()
        site.hosts["lost"].restore()
    assert site.mensurex.alive()


def test_database_host_cut(site):
    device = site.proxy(site.routes[0].device)
    device.write_attribute("Value", 5.0)
    site.hosts["db"].cut()
    try:
        # Running devices do not need the database.
        for value in (6.0, 7.0):
            device.write_attribute("Value", value)
            assert device.read_attribute("Value").value == value
        assert device.state() == tango.DevState.ON
        # Init cannot read the properties: FAULT, saying why.
        device.Init()
        assert device.state() == tango.DevState.FAULT
        status = device.status()
        assert status.startswith("Initialization error [MENSUREX_DATABASE_UNREACHABLE caught while reading the "
                                 f"device properties from the Tango database: The Tango database {site.tango_host} "
                                 f"did not answer within {ROUTE_TIMEOUT} ms"), status
        # No value is made up from a configuration that was not read.
        with pytest.raises(tango.DevFailed) as failure:
            device.read_attribute("Value")
        assert failure.value.args[0].reason == "MENSUREX_DEVICE_FAULT"

        # A server started now cannot get its devices: it says so and fails.
        started = site.spawn("mensurex", [site.executable, f"xh{TOKEN}", "-ORBendPoint",
                                          f"giop:tcp:{site.hosts['mensurex'].address}:30001"],
                             "mensurex-nodb.log", env=site.env())
        try:
            started.proc.wait(120)
        except subprocess.TimeoutExpired:
            pytest.fail(f"a server without its database kept running:\n{started.output()}")
        assert started.proc.returncode != 0
        assert "Can't build connection to TANGO database server" in started.output(), started.output()
    finally:
        site.hosts["db"].restore()
    assert reliability.wait_until(lambda: (device.Init(), device.state())[1] == tango.DevState.ON, timeout=60)
    device.write_attribute("Value", 8.0)
    assert device.read_attribute("Value").value == 8.0
    assert site.mensurex.alive()
