"""A real MariaDB-backed Tango database for the end-to-end suites.

Each test that needs one starts its own DataBaseds on a free loopback port,
over a MariaDB schema of its own (schema.py: the site's `tango` schema is
never touched), and registers servers and properties the way an operator
does: with `tango_admin`. Names carry a per-run token so that runs beside
each other never meet.

MariaDB itself must be running (scripts/test and scripts/start-tango-db start
it). Without it the suite is skipped, unless MENSUREX_REQUIRE_DB is set: then
it fails, so that CI cannot pass by skipping.
"""

import contextlib
import os
import shutil
import subprocess
import uuid
from pathlib import Path

import pytest

from support.ports import free_port
from support.processes import READY_LINE, Process, sanitizer_env
from support.schema import MYSQL_SOCKET, PROCEDURES_SQL, TABLES_SQL, OwnSchema
from support.servers import PEER_SCRIPT, PYTHON, TANGO_TEST

DATABASEDS = "/usr/lib/tango/DataBaseds"
TANGO_HOME = "/var/lib/tango"


def run_token():
    """A short name part that is unique to this run."""
    return uuid.uuid4().hex[:8]


def _unavailable_reason():
    if os.geteuid() != 0:
        return "needs root (DataBaseds runs as user tango, MariaDB is reached as its root)"
    for tool in ("mysqladmin", "mysql", "tango_admin"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed (scripts/install-deps installs it)"
    for path in (DATABASEDS, TABLES_SQL, PROCEDURES_SQL):
        if not os.path.exists(path):
            return f"{path} is missing (package tango-db; scripts/install-deps installs it)"
    ping = subprocess.run(["mysqladmin", "--no-defaults", f"--socket={MYSQL_SOCKET}", "ping"],
                          capture_output=True, text=True)
    if ping.returncode != 0:
        return "MariaDB is not running (scripts/start-tango-db --mysql-only starts it)"
    return None


def require_database():
    """Skips the calling test (or fails it when MENSUREX_REQUIRE_DB is set)."""
    reason = _unavailable_reason()
    if reason is None:
        return
    if os.environ.get("MENSUREX_REQUIRE_DB"):
        pytest.fail(f"real Tango database required (MENSUREX_REQUIRE_DB) but {reason}")
    pytest.skip(reason)


class TangoDatabase:
    """A DataBaseds of our own, on a MariaDB schema of its own (dropped again by
    stop()) and a free loopback port."""

    def __init__(self, workdir, sharing=None):
        """`sharing`: another TangoDatabase whose schema this one serves too
        (a second DataBaseds of one site); the schema stays that one's."""
        self.workdir = Path(workdir)
        self.owns_schema = sharing is None
        self.schema = OwnSchema(run_token()) if sharing is None else sharing.schema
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
        """env(), for a server that may be built with AddressSanitizer."""
        return sanitizer_env(self.env())

    def sql(self, sql):
        """Runs SQL on this database's schema; returns rows of strings."""
        return self.schema.sql(sql)

    def start(self):
        if not self.owns_schema:
            return self._start_databaseds()
        self.schema.create()
        try:
            return self._start_databaseds()
        except BaseException:
            self.schema.close()
            raise

    def _start_databaseds(self):
        # Another process may take the free port first: then try another one.
        for _ in range(3):
            self.port = free_port()
            self.process = Process(
                [DATABASEDS, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                self.workdir / f"databaseds-{self.port}.log",
                env={**os.environ, "HOME": TANGO_HOME, **self.schema.env()}, user="tango", group="tango",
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
        try:
            if self.process is not None:
                self.process.stop()
        finally:
            if self.owns_schema:
                self.schema.close()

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
def peer_served(db, instance, device):
    """The PyTango peer registered on `db` and serving `device` for the length
    of the block (a RegisteredPeer); its server entry is deleted again, also
    when it failed to start."""
    db.add_server(f"MensurexPeer/{instance}", "MensurexPeer", [device])
    try:
        peer = RegisteredPeer(db, instance, device).start()
        try:
            yield peer
        finally:
            peer.stop()
    finally:
        db.delete_server(f"MensurexPeer/{instance}")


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
