"""Mensurex across hosts: the Tango database, the remote devices, the
Mensurex server and its clients each on a host of its own (network
namespaces on one bridge, see netns.py), registered and named through a real
MariaDB-backed database by their addresses. Links are cut and processes
frozen under load; Mensurex must answer in time, truthfully, and recover by
itself."""

import math
import os
import signal
import subprocess
import time
import uuid

import pytest
import tango

import netns
import reliability
from conftest import PEER_SCRIPT, PYTHON, READY_LINE
from database_env import DATABASEDS, TANGO_HOME, TANGO_TEST, Process, require_database
from reliability import Load, Route, check_reads_plausible, check_write_accounting

DB_PORT = 10000
TOKEN = uuid.uuid4().hex[:8]
DOMAIN = f"test/xh{TOKEN}"
TIMEOUT_REASON = "MENSUREX_REMOTE_TIMEOUT"
OUTAGE_SECONDS = 10.0


def routes():
    """The load tests' two routes, on devices of this run."""
    return [Route(f"{DOMAIN}/double", "double_scalar", "2*x+1", "(x-1)/2",
                  written=lambda v: 2 * v + 1, shown=lambda raw: (raw - 1) / 2),
            Route(f"{DOMAIN}/long", "long_scalar", "3*x-7", "(x+7)/3",
                  written=lambda v: math.trunc(3 * v - 7), shown=lambda raw: (raw + 7) / 3)]


class Site:
    """The hosts, the database and the servers of one run."""

    def __init__(self, network, workdir, executable):
        self.network = network
        self.workdir = workdir
        self.executable = executable
        self.hosts = {role: network.add_host(role) for role in ("db", "remote", "mensurex", "client", "lost")}
        self.tango_host = f"{self.hosts['db'].address}:{DB_PORT}"
        self.processes = []
        self.servers = []

    def env(self):
        env = dict(os.environ)
        env["TANGO_HOST"] = self.tango_host
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
        return env

    def spawn(self, role, argv, log_name, **options):
        process = Process(self.hosts[role].command(argv), self.workdir / log_name, **options)
        self.processes.append(process)
        return process

    def start_database(self):
        self.database = self.spawn(
            "db", ["setpriv", "--reuid=tango", "--regid=tango", "--init-groups", DATABASEDS, "2",
                   "-ORBendPoint", f"giop:tcp:{self.hosts['db'].address}:{DB_PORT}"],
            "databaseds.log", env={**os.environ, "HOME": TANGO_HOME}, cwd=TANGO_HOME)
        self.database.wait_for_output(READY_LINE, timeout=60)
        self.tango_admin("--ping-database", "20")

    def tango_admin(self, *args):
        result = subprocess.run(self.hosts["client"].command(["tango_admin", *args]), env=self.env(),
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"tango_admin {' '.join(args)}: {result.stdout}{result.stderr}")

    def register(self, server, device_class, devices):
        self.tango_admin("--add-server", server, device_class, ",".join(devices))
        self.servers.append(server)
        for device, properties in devices.items():
            for name, value in properties.items():
                self.tango_admin("--add-property", device, name, value)

    def start_server(self, role, argv, port, log_name):
        process = self.spawn(role, argv + ["-ORBendPoint", f"giop:tcp:{self.hosts[role].address}:{port}"],
                             log_name, env=self.env())
        process.wait_for_output(READY_LINE, timeout=60)
        return process

    def attribute(self, device, attribute):
        """A remote attribute named through the database host's address."""
        return f"tango://{self.tango_host}/{device}/{attribute}"

    def proxy(self, device, timeout_ms=3000):
        proxy = tango.DeviceProxy(f"tango://{self.tango_host}/{device}")
        proxy.set_timeout_millis(timeout_ms)
        return proxy

    def close(self):
        for host in self.hosts.values():
            host.restore()
        for server in self.servers:
            try:
                self.tango_admin("--delete-server", server, "--with-properties")
            except (AssertionError, subprocess.TimeoutExpired):
                pass
        for process in reversed(self.processes):
            if process.alive():
                os.kill(process.proc.pid, signal.SIGCONT)
            process.stop(timeout=10)


class PeerOnHost:
    """What the load checks need of the peer: its write count and log."""

    def __init__(self, site, device):
        self.site = site
        self.device = device

    def proxy(self):
        return self.site.proxy(self.device)

    def write_count(self):
        return self.proxy().read_attribute("write_count").value

    def write_log(self):
        return [line for line in self.proxy().WriteLog() if line]


@pytest.fixture(scope="module")
def site(mensurex_executable, tmp_path_factory):
    require_database()
    netns.require_netns()
    network = netns.Network()
    made = None
    try:
        made = Site(network, tmp_path_factory.mktemp("cross-host"), mensurex_executable)
        # This process is a client on the client host from now on.
        network.enter(made.hosts["client"])
        made.start_database()
        peer_device = f"{DOMAIN}/peer"
        tango_test_device = f"{DOMAIN}/tg"
        made.register(f"MensurexPeer/xh{TOKEN}", "MensurexPeer", {peer_device: {}})
        made.register(f"TangoTest/xh{TOKEN}", "TangoTest", {tango_test_device: {}})
        made.peer_process = made.start_server("remote", [PYTHON, str(PEER_SCRIPT), f"xh{TOKEN}"], 20000, "peer.log")
        made.start_server("remote", [TANGO_TEST, f"xh{TOKEN}"], 20001, "tangotest.log")
        made.peer = PeerOnHost(made, peer_device)
        made.routes = routes()
        expressions = {"Variable_name": "x"}
        devices = {route.device: {**expressions, "AttributeName_read": made.attribute(peer_device, route.attribute),
                                  "AttributeName_write": made.attribute(peer_device, route.attribute),
                                  "Expression_read": route.read_expression,
                                  "Expression_write": route.write_expression}
                   for route in made.routes}
        devices[f"{DOMAIN}/tangotest"] = {**expressions, "Expression_read": "2*x+1", "Expression_write": "(x-1)/2",
                                          "AttributeName_read": made.attribute(tango_test_device, "double_scalar"),
                                          "AttributeName_write": made.attribute(tango_test_device, "double_scalar")}
        # Writes that take 1.5 s on the peer, well within this device's timeout.
        devices[f"{DOMAIN}/slow"] = {**expressions, "Expression_read": "x", "Expression_write": "x",
                                     "Remote_timeout": "5000",
                                     "AttributeName_read": made.attribute(peer_device, "slow_scalar"),
                                     "AttributeName_write": made.attribute(peer_device, "slow_scalar")}
        made.register(f"Mensurex/xh{TOKEN}", "Mensurex", devices)
        made.mensurex = made.start_server("mensurex", [mensurex_executable, f"xh{TOKEN}"], 30000, "mensurex.log")
        yield made
    finally:
        if made is not None:
            made.close()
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


def freeze(site):
    os.kill(site.peer_process.proc.pid, signal.SIGSTOP)
    return lambda: os.kill(site.peer_process.proc.pid, signal.SIGCONT)


def cut_remote(site):
    site.hosts["remote"].cut()
    return site.hosts["remote"].restore


@pytest.mark.parametrize("outage", [cut_remote, freeze], ids=["remote-link-cut", "remote-frozen"])
def test_outage_of_the_remote_under_load(site, outage):
    site.peer.proxy().ResetLog()
    with Load(site, clients=8, routes=site.routes) as load:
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
    assert reasons == {TIMEOUT_REASON}, reasons
    descriptions = [d for c in load.clients for d in c.descriptions]
    assert all(any(site.attribute(f"{DOMAIN}/peer", r.attribute) in d for r in site.routes) for d in descriptions)
    assert all(f[1] >= began for f in failures), "failures before the outage"
    assert check_write_accounting(load, site.peer) == []
    assert check_reads_plausible(load) == []
    assert site.mensurex.alive()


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
    device = site.proxy(site.routes[0].device, timeout_ms=20000)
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
        assert status.startswith("Initialization error [") and "database" in status, status
        assert device.read_attribute("Value").value == 0.0

        # A server started now cannot get its devices: it says so and fails.
        started = site.spawn("mensurex", [site.executable, f"xh{TOKEN}", "-ORBendPoint",
                                          f"giop:tcp:{site.hosts['mensurex'].address}:30001"],
                             "mensurex-nodb.log", env=site.env())
        try:
            started.proc.wait(120)
        except subprocess.TimeoutExpired:
            pytest.fail(f"a server without its database kept running:\n{started.output()}")
        assert started.proc.returncode != 0
        assert "database" in started.output().lower(), started.output()
    finally:
        site.hosts["db"].restore()
    assert reliability.wait_until(lambda: (device.Init(), device.state())[1] == tango.DevState.ON, timeout=60)
    device.write_attribute("Value", 8.0)
    assert device.read_attribute("Value").value == 8.0
    assert site.mensurex.alive()
