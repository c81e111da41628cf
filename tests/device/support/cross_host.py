"""The hosts of the cross-host tests and of the soak's cross-host mode: the
Tango database (DataBaseds on a MariaDB schema of the run's own), the remote
devices (the peer and TangoTest), the Mensurex server and the clients, each
on a host of its own (netns.py), registered and named through the database
by their addresses.

Stable names (test_cross_host.py and scripts/soak use them): DOMAIN, TOKEN,
TIMEOUT_REASON, EVENTS_DEVICE, Site (hosts, tango_host, peer, peer_process,
routes, mensurex, proxy, attribute, spawn, env, executable, close),
build_site(executable, workdir, network, route_timeout, remote_link).
"""

import math
import os
import signal
import subprocess
import uuid

import tango

from support.database import DATABASEDS, TANGO_HOME
from support.processes import READY_LINE, Process, sanitizer_env
from support.reliability import Route
from support.schema import OwnSchema
from support.servers import PEER_SCRIPT, PYTHON, TANGO_TEST

DB_PORT = 10000
TOKEN = uuid.uuid4().hex[:8]
DOMAIN = f"test/xh{TOKEN}"
TIMEOUT_REASON = "MENSUREX_REMOTE_TIMEOUT"
# Forwards the change events of the peer's pushed_scalar as they come.
EVENTS_DEVICE = f"{DOMAIN}/pushed"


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
        self.links = []
        self.schema = OwnSchema(f"xh{TOKEN}")

    def env(self):
        env = sanitizer_env(os.environ)
        env["TANGO_HOST"] = self.tango_host
        return env

    def spawn(self, role, argv, log_name, **options):
        process = Process(self.hosts[role].command(argv), self.workdir / log_name, **options)
        self.processes.append(process)
        return process

    def start_database(self):
        self.schema.create()
        self.database = self.spawn(
            "db", ["setpriv", "--reuid=tango", "--regid=tango", "--init-groups", DATABASEDS, "2",
                   "-ORBendPoint", f"giop:tcp:{self.hosts['db'].address}:{DB_PORT}"],
            "databaseds.log", env={**os.environ, "HOME": TANGO_HOME, **self.schema.env()}, cwd=TANGO_HOME)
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
        for link in self.links:
            link.close()
        self.schema.close()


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


def build_site(executable, workdir, network, route_timeout=None, remote_link=None):
    """Starts everything on `network`; the calling process becomes a client
    on the client host. The caller closes the site (and the network). The
    load devices get the Remote_timeout `route_timeout` (a text), or the
    default when it is None. `remote_link`, when given, makes the remote
    host's link before anything starts (remote_link(host, workdir) returns
    what the site closes at the end, slow_link.SlowLink for one)."""
    made = Site(network, workdir, executable)
    try:
        if remote_link is not None:
            made.links.append(remote_link(made.hosts["remote"], workdir))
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
        timeout = {} if route_timeout is None else {"Remote_timeout": route_timeout}
        devices = {route.device: {**expressions, **timeout,
                                  "AttributeName_read": made.attribute(peer_device, route.attribute),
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
        # The shortest and a long bound beside the others, on the peer's
        # double_scalar, outside the load.
        for bound in ("300", "6000"):
            devices[f"{DOMAIN}/t{bound}"] = {**expressions, "Expression_read": "x", "Expression_write": "x",
                                              "Remote_timeout": bound,
                                              "AttributeName_read": made.attribute(peer_device, "double_scalar"),
                                              "AttributeName_write": made.attribute(peer_device, "double_scalar")}
        pushed = made.attribute(peer_device, "pushed_scalar")
        devices[EVENTS_DEVICE] = {**expressions, "Expression_read": "x", "Expression_write": "x",
                                  "AttributeName_read": pushed, "AttributeName_write": pushed}
        made.register(f"Mensurex/xh{TOKEN}", "Mensurex", devices)
        made.mensurex = made.start_server("mensurex", [executable, f"xh{TOKEN}"], 30000, "mensurex.log")
    except BaseException:
        made.close()
        raise
    return made
