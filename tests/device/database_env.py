"""Real MariaDB-backed Tango database for the end-to-end suite.

Each run starts its own DataBaseds on a free loopback port, over the shared
`tango` schema of the local MariaDB, and registers servers and properties the
way an operator does: with `tango_admin`. Names carry a per-run token so that
runs beside each other (or leftovers of a killed run) never meet.

MariaDB itself must be running (scripts/test and scripts/start-tango-db start
it). Without it the suite is skipped, unless MENSUREX_REQUIRE_DB is set: then
it fails, so that CI cannot pass by skipping.

Other test modules use these names; keep them stable: run_token, free_port,
mysql, require_database, Process (wait_for_output, output, alive, stop),
TangoDatabase (start, stop, tango_host, env, tango_admin, add_server,
delete_server, add_property, delete_property, client, device_url,
device_proxy, start_server, start_tango_test), RegisteredPeer,
running_database, tango_test_served.
"""

import contextlib
import fcntl
import os
import random
import shutil
import socket
import subprocess
import time
import uuid
from pathlib import Path

import pytest

MYSQL_SOCKET = "/run/mysqld/mysqld.sock"
DATABASEDS = "/usr/lib/tango/DataBaseds"
TANGO_TEST = "/usr/lib/tango/TangoTest"
TANGO_HOME = "/var/lib/tango"
READY_LINE = "Ready to accept request"


def run_token():
    """A short name part that is unique to this run."""
    return uuid.uuid4().hex[:8]


# Below the kernel's range for the local ports of outgoing connections
# (32768-60999 here): a port taken now and used seconds later (a remote
# started after Mensurex) was once taken meanwhile by one of the thousands
# of connections the suites beside it open.
PORTS_OUTSIDE_EPHEMERAL = range(20000, 32768)


# Ports handed out by this process, each held by a lock on a file of its
# own until the process ends: the suites that run beside each other choose
# at random from one range, and two of them once chose the same port before
# either server had bound it. The kernel drops the locks of a process that
# ends, so a killed run leaves nothing held.
PORT_LOCKS = Path("/tmp/mensurex-test-ports")
_held_ports = {}


def _reserve(port):
    PORT_LOCKS.mkdir(mode=0o755, exist_ok=True)
    handle = open(PORT_LOCKS / str(port), "w")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        handle.close()
        return False
    _held_ports[port] = handle
    return True


def free_port():
    """A loopback port that nobody listens on at the time of the call, from a
    range the kernel never gives to outgoing connections, and that no other
    test process is handed while this one runs."""
    for _ in range(400):
        port = random.choice(PORTS_OUTSIDE_EPHEMERAL)
        if port in _held_ports or not _reserve(port):
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise AssertionError("no free loopback port below the ephemeral range")


def mysql(sql):
    """Runs SQL as MariaDB's root over the local socket; returns rows of strings."""
    out = subprocess.run(
        ["mysql", "--no-defaults", f"--socket={MYSQL_SOCKET}", "-N", "-B", "tango", "-e", sql],
        check=True, capture_output=True, text=True, timeout=30,
    ).stdout
    return [line.split("\t") for line in out.splitlines()]


def _unavailable_reason():
    if os.geteuid() != 0:
        return "needs root (DataBaseds runs as user tango, MariaDB is reached as its root)"
    for tool in ("mysqladmin", "mysql", "tango_admin"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed (scripts/install-deps installs it)"
    if not os.access(DATABASEDS, os.X_OK):
        return f"{DATABASEDS} is missing (package tango-db; scripts/install-deps installs it)"
    ping = subprocess.run(["mysqladmin", "--no-defaults", f"--socket={MYSQL_SOCKET}", "ping"],
                          capture_output=True, text=True)
    if ping.returncode != 0:
        return "MariaDB is not running (scripts/start-tango-db --mysql-only starts it)"
    if not os.access(f"{TANGO_HOME}/.my.cnf", os.R_OK):
        return f"{TANGO_HOME}/.my.cnf is missing: tango-db was not configured"
    try:
        mysql("SELECT 1")
    except subprocess.CalledProcessError as e:
        return f"the tango schema is not usable: {e.stderr.strip()}"
    return None


def require_database():
    """Skips the calling test (or fails it when MENSUREX_REQUIRE_DB is set)."""
    reason = _unavailable_reason()
    if reason is None:
        return
    if os.environ.get("MENSUREX_REQUIRE_DB"):
        pytest.fail(f"real Tango database required (MENSUREX_REQUIRE_DB) but {reason}")
    pytest.skip(reason)


class Process:
    """A child process whose combined output goes to a log file."""

    def __init__(self, args, log_path, env=None, **popen_args):
        self.args = args
        self.log_path = Path(log_path)
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT, env=env, **popen_args)

    def output(self):
        return self.log_path.read_text(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def wait_for_output(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return
            if not self.alive():
                raise AssertionError(f"{self.args[0]} exited with {self.proc.returncode} before "
                                     f"printing {text!r}:\n{self.output()}")
            time.sleep(0.05)
        raise AssertionError(f"{self.args[0]} did not print {text!r} within {timeout} s:\n"
                             f"{self.output()}")

    def stop(self, timeout=15):
        """SIGTERM (a Tango server's normal shutdown), SIGKILL when it hangs; returns the exit status."""
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self._log.close()
        return self.proc.returncode


class TangoDatabase:
    """A DataBaseds of our own over the local MariaDB, on a free loopback port."""

    def __init__(self, workdir):
        self.workdir = Path(workdir)
        self.port = None
        self.process = None

    @property
    def tango_host(self):
        return f"127.0.0.1:{self.port}"

    def env(self):
        """Environment for servers and tools that must use this database."""
        env = dict(os.environ)
        env["TANGO_HOST"] = self.tango_host
        return env

    def server_env(self):
        """env(), plus what a server built with AddressSanitizer needs: omniORB
        and libtango keep allocations until exit that LeakSanitizer would
        report as the server's leaks."""
        env = self.env()
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
        return env

    def start(self):
        # Another process may take the free port first: then try another one.
        for _ in range(3):
            self.port = free_port()
            self.process = Process(
                [DATABASEDS, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                self.workdir / f"databaseds-{self.port}.log",
                env={**os.environ, "HOME": TANGO_HOME}, user="tango", group="tango",
                cwd=TANGO_HOME)
            try:
                self.process.wait_for_output(READY_LINE, timeout=30)
            except AssertionError:
                self.process.stop()
                continue
            self.tango_admin("--ping-database", "10")
            return self
        raise AssertionError(f"DataBaseds did not start:\n{self.process.output()}")

    def stop(self):
        if self.process is not None:
            self.process.stop()

    def tango_admin(self, *args):
        result = subprocess.run(["tango_admin", *args], env=self.env(), capture_output=True,
                                text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"tango_admin {' '.join(args)} failed ({result.returncode}):\n"
                                 f"{result.stdout}{result.stderr}")
        return result.stdout

    def add_server(self, server, device_class, devices):
        self.tango_admin("--add-server", server, device_class, ",".join(devices))

    def delete_server(self, server):
        self.tango_admin("--delete-server", server, "--with-properties")

    def add_property(self, device, name, value):
        self.tango_admin("--add-property", device, name, value)

    def delete_property(self, device, name):
        self.tango_admin("--delete-property", device, name)

    def client(self):
        import tango
        return tango.Database("127.0.0.1", self.port)

    def device_url(self, device):
        return f"tango://{self.tango_host}/{device}"

    def device_proxy(self, device, timeout_ms=3000):
        """A client of `device` through this database, with a timeout of its own."""
        import tango
        proxy = tango.DeviceProxy(self.device_url(device))
        proxy.set_timeout_millis(timeout_ms)
        return proxy

    def start_server(self, executable, instance, log_name, timeout=60):
        """Starts a registered server instance on this database and waits until it serves."""
        process = Process([executable, instance, "-ORBendPoint",
                           f"giop:tcp:127.0.0.1:{free_port()}"],
                          self.workdir / log_name, env=self.server_env())
        try:
            process.wait_for_output(READY_LINE, timeout=timeout)
        except AssertionError:
            process.stop()
            raise
        return process

    def start_tango_test(self, instance, device):
        """TangoTest, registered in this database, as the remote device Mensurex wraps."""
        self.add_server(f"TangoTest/{instance}", "TangoTest", [device])
        return self.start_server(TANGO_TEST, instance, f"tangotest-{instance}.log")


class RegisteredPeer:
    """The peer server registered in `db` as `instance` and serving `device`:
    started, stopped and started again on one port of its own."""

    def __init__(self, db, instance, device):
        self.db = db
        self.instance = instance
        self.device = device
        self.port = free_port()
        self.process = None

    def start(self, *options):
        """`options`: the peer's own start-up options (see its docstring)."""
        from conftest import PEER_SCRIPT, PYTHON
        self.process = Process([PYTHON, str(PEER_SCRIPT), *options, self.instance, "-ORBendPoint",
                                f"giop:tcp:127.0.0.1:{self.port}"],
                               self.db.workdir / f"peer-{self.port}-{os.urandom(2).hex()}.log", env=self.db.env())
        self.process.wait_for_output(READY_LINE)
        return self

    def proxy(self):
        return self.db.device_proxy(self.device)

    def stop(self):
        if self.process is not None and self.process.alive():
            self.process.stop()


@contextlib.contextmanager
def running_database(workdir):
    """A started TangoDatabase, stopped again when the block ends: what a
    module's `db` fixture yields."""
    require_database()
    database = TangoDatabase(workdir).start()
    try:
        yield database
    finally:
        database.stop()


@contextlib.contextmanager
def tango_test_served(db, instance, device):
    """TangoTest serving `device` on `db` for the length of the block; its
    server entry is deleted again, also when it failed to start."""
    try:
        process = db.start_tango_test(instance, device)
        try:
            yield process
        finally:
            process.stop()
    finally:
        db.delete_server(f"TangoTest/{instance}")
