"""Fixtures for the end-to-end tests of the Mensurex device server.

Everything here runs real processes on loopback, on free ports: the built
Mensurex server, the deterministic PyTango peer (peer/MensurexPeer.py),
TangoTest, and PyTango clients. Nothing of Tango is mocked.

Stable names (other test modules import or request them; keep them):

Fixtures
  mensurex_executable  session: path of the server under test (environment
                       variable MENSUREX_SERVER, else build/Mensurex).
  start_peer           factory: start_peer(device="test/peer/N", port=None)
                       -> PeerServer, stopped at the end of the test;
                       PeerServer.restart(*options) starts it again with the
                       peer's start-up options (another type, an attribute
                       absent or read-only).
  peer                 session: one shared PeerServer (device test/peer/shared).
                       Tests must not stop it or leave its state changed.
  start_tango_test     factory: start_tango_test(device=...) -> TangoTestServer.
  tango_test           session: one shared TangoTest (-nodb).
  start_mensurex       factory: start_mensurex(devices, instance=None,
                       db_path=None, nodb=False, port=None, env=None)
                       -> MensurexServer (env: extra environment), on a file
                       database written afresh (devices: {name: {property:
                       value or [items]}}), stopped at the end of the test.
  mensurex_factory     module-scoped twin of start_mensurex, for servers shared
                       by the tests of one module.

Helpers (import them from conftest)
  free_port(), ServerProcess, PeerServer, MensurexServer, TangoTestServer,
  write_file_database(path, instance, devices), nodb_proxy(port, device),
  one_attribute(name, read="x", write="x"),
  READY_LINE, ERROR_VALUE, SERVER_TIMEOUT, PYTHON (Debian's interpreter, which has
  PyTango), PEER_SCRIPT.

The server runs with ASAN_OPTIONS=detect_leaks=0 (merged into any
ASAN_OPTIONS already set): when it is built with AddressSanitizer, omniORB and
libtango keep allocations alive until exit that LeakSanitizer would report as
leaks of ours. Memory growth of the server itself is measured directly (see
test_reinit.py).
"""

import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
import tango

from database_env import free_port  # noqa: F401 - the suites take it from here too

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
PEER_SCRIPT = HERE / "peer" / "MensurexPeer.py"
TANGO_TEST = "/usr/lib/tango/TangoTest"
# Debian's interpreter, the one with PyTango.
PYTHON = "/usr/bin/python3"
READY_LINE = "Ready to accept request"
ERROR_VALUE = sys.float_info.max
# Longest wait for a server to start or stop; far above what any needs.
SERVER_TIMEOUT = 30.0


def one_attribute(name, read="x", write="x"):
    """Properties of a device that reads and writes the one remote attribute
    name through the variable x, with the given expressions."""
    return {"AttributeName_read": name, "AttributeName_write": name, "Variable_name": "x",
            "Expression_read": read, "Expression_write": write}


def nodb_proxy(port, device, timeout_ms=3000):
    """A PyTango client of a device served without a database."""
    proxy = tango.DeviceProxy(f"tango://127.0.0.1:{port}/{device}#dbase=no")
    proxy.set_timeout_millis(timeout_ms)
    return proxy


def _server_env(extra=None):
    env = dict(os.environ)
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    # A name that needs a database must fail fast and the same way everywhere,
    # whatever the machine's own Tango configuration says.
    env["TANGO_HOST"] = f"127.0.0.1:{free_port()}"
    if extra:
        env.update(extra)
    return env


class ServerProcess:
    """A server process whose combined output is collected line by line."""

    def __init__(self, argv, name, env=None, ready=READY_LINE, timeout=SERVER_TIMEOUT):
        self.argv = list(argv)
        self.name = name
        self.lines = []
        self._changed = threading.Condition()
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, text=True, errors="replace",
                                     env=env if env is not None else _server_env())
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()
        if ready is not None and not self.wait_for(ready, timeout):
            output = self.output()
            self.kill()
            raise RuntimeError(f"{name} did not print {ready!r} within {timeout} s:\n{output}")

    def _collect(self):
        for line in self.proc.stdout:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for(self, text, timeout=SERVER_TIMEOUT, start=0):
        """True once a line from index `start` on equals or contains `text`."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                if any(text in line for line in self.lines[start:]):
                    return True
                if self.proc.poll() is not None and not self._reader.is_alive():
                    return False
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._changed.wait(min(remaining, 0.2))

    def wait_for_line(self, text, start=0, timeout=SERVER_TIMEOUT):
        """True once a line from index `start` on is exactly `text`.

        The output is collected by a reader thread, so a line the server has
        already written may not be in `lines` yet when a request returns."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while text not in self.lines[start:]:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    return text in self.lines[start:]
                self._changed.wait(min(remaining, 0.2))
            return True

    def output(self):
        with self._changed:
            return "\n".join(self.lines)

    def line_count(self):
        with self._changed:
            return len(self.lines)

    def lines_since(self, start):
        with self._changed:
            return list(self.lines[start:])

    @property
    def alive(self):
        return self.proc.poll() is None

    def stop(self, timeout=SERVER_TIMEOUT):
        """Asks the server to shut down (SIGTERM) and returns its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill()
                raise RuntimeError(f"{self.name} did not stop within {timeout} s:\n{self.output()}")
        self._reader.join(5)
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(SERVER_TIMEOUT)
        self._reader.join(5)


class PeerServer:
    """The deterministic PyTango peer, served without a database."""

    def __init__(self, device="test/peer/1", port=None, instance="peer"):
        self.device = device
        self.port = port or free_port()
        self.instance = instance
        self.process = None
        self.start()

    def start(self, *options):
        """`options` are the peer's own start-up options (see its docstring),
        e.g. "--type", "double_scalar=DevLong"."""
        self.process = ServerProcess(
            [PYTHON, str(PEER_SCRIPT), *options,
             self.instance, "-nodb", "-dlist", self.device, "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
            f"peer {self.device}")

    def attribute_name(self, attribute):
        """The full name that a Mensurex property gives for one of its attributes."""
        return f"tango://127.0.0.1:{self.port}/{self.device}/{attribute}#dbase=no"

    def proxy(self):
        return nodb_proxy(self.port, self.device)

    def kill(self):
        self.process.kill()

    def stop(self):
        return self.process.stop()

    def restart(self, *options):
        """Starts the peer again on the same port, after kill() or stop(),
        with the start-up `options` given."""
        self.start(*options)

    def reset(self):
        proxy = self.proxy()
        proxy.ResetLog()
        proxy.SetState(tango.DevState.ON)

    def write_count(self):
        return self.proxy().read_attribute("write_count").value

    def write_log(self):
        return [line for line in self.proxy().WriteLog() if line]


class TangoTestServer:
    """TangoTest, the reference device of Tango, served without a database."""

    def __init__(self, device="test/tangotest/1", port=None, instance="mensurex"):
        self.device = device
        self.port = port or free_port()
        self.process = ServerProcess(
            [TANGO_TEST, instance, "-nodb", "-dlist", device, "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
            f"TangoTest {device}")

    def attribute_name(self, attribute):
        return f"tango://127.0.0.1:{self.port}/{self.device}/{attribute}#dbase=no"

    def proxy(self):
        return nodb_proxy(self.port, self.device)

    def stop(self):
        return self.process.stop()


def _file_value(value):
    items = value if isinstance(value, (list, tuple)) else [value]
    return ", ".join('"' + str(item).replace("\\", "\\\\").replace('"', '\\"') + '"' for item in items)


def write_file_database(path, instance, devices):
    """Writes a Tango file database that defines `devices` for Mensurex/instance.

    `devices` maps a device name to its properties; a property value is a text
    or a list of items. An empty text or None leaves the property out: that is
    how a property is "not set" (the file database would hand an empty value
    back as the text "NULL").
    """
    lines = []
    if devices:
        lines.append(f"Mensurex/{instance}/DEVICE/Mensurex: " + ", ".join(f'"{name}"' for name in devices))
    for name, properties in devices.items():
        for prop, value in properties.items():
            if value is None or value == "":
                continue
            lines.append(f"{name}->{prop}: {_file_value(value)}")
    Path(path).write_text("\n".join(lines) + "\n")


_instance_counter = [0]


def _unique_instance():
    _instance_counter[0] += 1
    return f"t{os.getpid()}x{_instance_counter[0]}"


class MensurexServer:
    """The server under test, on a file database (or without a database)."""

    def __init__(self, executable, devices, directory, instance=None, db_path=None, nodb=False, port=None,
                 env=None):
        self.executable = executable
        self.devices = dict(devices)
        self.instance = instance or _unique_instance()
        self.port = port or free_port()
        self.nodb = nodb
        self.env = env
        self.db_path = Path(db_path) if db_path else Path(directory) / f"{self.instance}.db"
        if not nodb and db_path is None:
            write_file_database(self.db_path, self.instance, self.devices)
        self.process = None
        self.start()

    def argv(self):
        endpoint = ["-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"]
        if self.nodb:
            return [self.executable, self.instance, "-nodb", "-dlist", ",".join(self.devices)] + endpoint
        return [self.executable, self.instance, f"-file={self.db_path}"] + endpoint

    def start(self):
        """Starts (or starts again, after stop()) on the same database file and port."""
        self.process = ServerProcess(self.argv(), f"Mensurex {self.instance}", env=_server_env(self.env))

    def proxy(self, device, timeout_ms=3000):
        return nodb_proxy(self.port, device, timeout_ms)

    def admin(self):
        return self.proxy(f"dserver/Mensurex/{self.instance}")

    @property
    def lines(self):
        return self.process.lines

    def output(self):
        return self.process.output()

    def stop(self):
        return self.process.stop()

    def kill(self):
        self.process.kill()


def _factory(executable, directory):
    started = []

    def start(devices, **options):
        server = MensurexServer(executable, devices, directory, **options)
        started.append(server)
        return server

    return start, started


@pytest.fixture(scope="session")
def mensurex_executable():
    path = os.environ.get("MENSUREX_SERVER") or str(REPO / "build" / "Mensurex")
    if not os.access(path, os.X_OK):
        pytest.fail(f"the Mensurex server is not built: {path}")
    return path


@pytest.fixture
def start_mensurex(mensurex_executable, tmp_path):
    start, started = _factory(mensurex_executable, tmp_path)
    yield start
    for server in started:
        server.kill()


@pytest.fixture(scope="module")
def mensurex_factory(mensurex_executable, tmp_path_factory):
    start, started = _factory(mensurex_executable, tmp_path_factory.mktemp("mensurex"))
    yield start
    for server in started:
        server.kill()


@pytest.fixture
def start_peer():
    started = []

    def start(device="test/peer/1", port=None):
        peer = PeerServer(device, port)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.kill()


@pytest.fixture(scope="session")
def peer():
    shared = PeerServer("test/peer/shared")
    yield shared
    shared.kill()


@pytest.fixture
def start_tango_test():
    started = []

    def start(device="test/tangotest/1", port=None):
        server = TangoTestServer(device, port)
        started.append(server)
        return server

    yield start
    for server in started:
        server.process.kill()


@pytest.fixture(scope="session")
def tango_test():
    shared = TangoTestServer("test/tangotest/shared")
    yield shared
    shared.process.kill()
