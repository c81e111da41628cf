"""The servers of the suites that run without a Tango database: the peer
(tests/device/peer/MensurexPeer.py, a deterministic PyTango remote), TangoTest,
and the Mensurex server under test on a file database written afresh or with
-nodb; each on a loopback port of its own.
"""

import os
import sys
from pathlib import Path

import tango

from support.ports import free_port
from support.processes import ServerProcess, sanitizer_env

DEVICE_TESTS = Path(__file__).resolve().parents[1]
REPO = DEVICE_TESTS.parents[1]
PEER_SCRIPT = DEVICE_TESTS / "peer" / "MensurexPeer.py"
TANGO_TEST = "/usr/lib/tango/TangoTest"
# Debian's interpreter, the one with PyTango.
PYTHON = "/usr/bin/python3"
ERROR_VALUE = sys.float_info.max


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


def nodb_env(extra=None):
    """The environment of a server run without a database."""
    env = sanitizer_env(os.environ)
    # A name that needs a database must fail fast and the same way everywhere,
    # whatever the machine's own Tango configuration says.
    env["TANGO_HOST"] = f"127.0.0.1:{free_port()}"
    if extra:
        env.update(extra)
    return env


class PeerServer:
    """The deterministic PyTango peer, served without a database."""

    def __init__(self, device="test/peer/1", port=None, instance="peer", options=()):
        """`options`: the peer's own start-up options, as for start()."""
        self.device = device
        self.port = port or free_port()
        self.instance = instance
        self.process = None
        self.start(*options)

    def start(self, *options):
        """`options` are the peer's own start-up options (see its docstring),
        e.g. "--type", "double_scalar=DevLong"."""
        self.process = ServerProcess(
            [PYTHON, str(PEER_SCRIPT), *options,
             self.instance, "-nodb", "-dlist", self.device, "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
            f"peer {self.device}", nodb_env())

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
            f"TangoTest {device}", nodb_env())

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
        self.process = ServerProcess(self.argv(), f"Mensurex {self.instance}", env=nodb_env(self.env))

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
