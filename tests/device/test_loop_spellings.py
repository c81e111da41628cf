"""A device named in any spelling that reaches this server: the port with
leading zeros, a sign, white space or a fraction (libtango reads it as a
number), any name or address of this machine, "//" without the protocol,
any database of a multi-host TANGO_HOST, and a database that the server does
not know at all. Each is refused as a loop (or a local remote), at start-up,
at an Init and at a reconnection: never a hang, never a crash, and the
server still stops cleanly."""

import socket
import subprocess

import pytest
import tango

from support.database import TangoDatabase, require_database, run_token, running_database
from support.ports import free_port
from support.processes import READY_LINE, Process
from support.reliability import wait_until
from support.servers import one_attribute

LOOP = "Initialization error [MENSUREX_REMOTE_LOOP: the remote attribute {} leads back to this device: {} -> {}]"
LOCAL = ("Initialization error [MENSUREX_REMOTE_LOCAL: the remote attribute {} is served by this server ({}): "
         "a call to it runs on the caller's thread, which no Remote_timeout bounds; serve it from another server]")
FAULT = tango.DevState.FAULT


def this_machine_ipv4():
    """The IPv4 addresses of this machine's interfaces, loopback aside."""
    out = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
    return [address for address in out if address.count(".") == 3]


def port_spellings(port):
    return {"zero": f"0{port}", "zeros": f"00000{port}", "plus": f"+{port}", "space": f" {port}",
            "fraction": f"{port}.0", "tail": f"{port}abc"}


def host_spellings():
    hosts = {"localhost": "localhost", "upper": "LOCALHOST", "hostname": socket.gethostname(),
             "fqdn": socket.getfqdn(), "short_ipv4": "127.1", "decimal": "2130706433",
             "hexadecimal": "0x7f000001", "any": "0.0.0.0", "other_loopback": "127.0.0.2"}
    hosts.update({f"interface{i}": address for i, address in enumerate(this_machine_ipv4())})
    return hosts


def assert_refused(proxy, status):
    assert proxy.state() == FAULT, status
    assert proxy.status() == status
    with pytest.raises(tango.DevFailed) as refused:
        proxy.read_attribute("Value")
    assert refused.value.args[0].reason == "MENSUREX_DEVICE_FAULT"


def never_connected(output, name):
    """The server never tried to connect `name`: it was refused by its name
    alone, before any call (a reconnection would have refused it later)."""
    return f"DeviceProxy: {name}]" not in output and f"connected to {name} " not in output


def test_every_spelling_of_this_server_is_refused_on_a_file_database(start_mensurex):
    port = free_port()
    names = {}
    # Without a database omniORB takes digits only (leading zeros too): the
    # other spellings could not connect, and are refused all the same.
    for label, spelt in port_spellings(port).items():
        names[f"test/spelt/port_{label}"] = f"tango://127.0.0.1:{spelt}/test/spelt/port_{label}/Value#dbase=no"
    for label, host in host_spellings().items():
        names[f"test/spelt/host_{label}"] = f"tango://{host}:{port}/test/spelt/host_{label}/value#dbase=no"
    names["test/spelt/bare"] = f"//127.0.0.1:0{port}/test/spelt/bare/Value#dbase=no"
    names["test/spelt/upper_option"] = f"TANGO://127.0.0.1:0{port}/TEST/SPELT/UPPER_OPTION/Value#DBASE=NO"
    server = start_mensurex({device: one_attribute(name) for device, name in names.items()}, port=port)
    for round_ in ("start", "init"):
        for device, name in names.items():
            # A device that called itself would not answer within this.
            proxy = server.proxy(device, timeout_ms=3000)
            if round_ == "init":
                proxy.command_inout("Init")
            assert_refused(proxy, LOOP.format(name, device, device))
    assert [name for name in names.values() if not never_connected(server.output(), name)] == []
    assert server.process.alive
    assert server.stop() == 0


@pytest.fixture(scope="module")
def databases(tmp_path_factory):
    """Three DataBaseds on the one schema: the server's TANGO_HOST lists the
    first two; the third it does not know."""
    require_database()
    workdir = tmp_path_factory.mktemp("tango-db")
    with running_database(workdir) as first:
        others = []
        try:
            for _ in range(2):
                others.append(TangoDatabase(workdir, sharing=first).start())
            yield first, others[0], others[1]
        finally:
            for database in others:
                database.stop()


def test_every_database_of_this_server_is_refused_however_named(databases, mensurex_executable):
    first, second, unknown = databases
    token = run_token()
    domain = f"test/ls{token}"
    instance = f"ls{token}"
    hostname = socket.gethostname()
    names = {f"{domain}/port_{label}": f"tango://127.0.0.1:{spelt}/{domain}/port_{label}/Value"
             for label, spelt in port_spellings(first.port).items()}
    names.update({f"{domain}/host_{label}": f"tango://{host}:{first.port}/{domain}/host_{label}/Value"
                  for label, host in host_spellings().items()})
    names.update({
        f"{domain}/second": f"tango://127.0.0.1:{second.port}/{domain}/second/Value",
        f"{domain}/second_host": f"tango://{hostname}:0{second.port}/{domain}/second_host/Value",
        f"{domain}/bare": f"//localhost:{first.port}/{domain}/bare/value",
        f"{domain}/option_yes": f"tango://127.0.0.1:+{second.port}/{domain}/option_yes/Value#dbase=yes",
        f"{domain}/admin": f"tango://localhost:0{second.port}/dserver/Mensurex/{instance}/State",
    })
    # A database that TANGO_HOST does not name: only the connection tells.
    unknown_names = {
        f"{domain}/unknown": f"tango://127.0.0.1:{unknown.port}/{domain}/unknown/Value",
        f"{domain}/unknown_other": f"tango://127.0.0.1:{unknown.port}/{domain}/port_zero/Value",
        f"{domain}/unknown_admin": f"tango://127.0.0.1:{unknown.port}/dserver/Mensurex/{instance}/State",
    }
    names.update(unknown_names)
    expected = {device: LOOP.format(name, device, device) for device, name in names.items()}
    for device, served_by in ((f"{domain}/admin", f"dserver/mensurex/{instance}"),
                              (f"{domain}/unknown_admin", f"dserver/mensurex/{instance}"),
                              (f"{domain}/unknown_other", f"{domain}/port_zero")):
        expected[device] = LOCAL.format(names[device], served_by)

    first.add_server(f"Mensurex/{instance}", "Mensurex", list(names))
    client = first.client()
    process = None
    try:
        for device, name in names.items():
            client.put_device_property(device, one_attribute(name))
        env = first.server_env()
        env["TANGO_HOST"] = f"{first.tango_host},{second.tango_host}"
        process = Process([mensurex_executable, instance, "-ORBendPoint", f"giop:tcp:127.0.0.1:{free_port()}"],
                          first.workdir / f"mensurex-{instance}.log", env=env)
        process.wait_for_output(READY_LINE, timeout=60)
        # A device is not exported yet when it is initialised at start-up:
        # the reconnection is what reaches it, and refuses it (so does the
        # connection to a device of the server exported before).
        for device in unknown_names:
            proxy = first.device_proxy(device)
            assert wait_until(lambda: proxy.status() == expected[device], timeout=15), proxy.status()
        unreached = f"TANGO_CONNECTION_FAILED caught while initializing DeviceProxy: {names[f'{domain}/unknown']}]"
        assert unreached in process.output()
        for round_ in ("start", "init"):
            for device, status in expected.items():
                proxy = first.device_proxy(device, timeout_ms=3000)
                if round_ == "init":
                    proxy.command_inout("Init")
                assert_refused(proxy, status)
        connected = [name for name in names.values() if not never_connected(process.output(), name)]
        assert sorted(connected) == sorted(unknown_names.values())
        assert process.alive()
        assert process.stop() == 0, process.output()
    finally:
        if process is not None:
            process.stop()
        first.delete_server(f"Mensurex/{instance}")


def test_a_device_of_the_same_name_in_another_server_is_served(start_mensurex, peer):
    # Without a database, both servers give the device the same object key:
    # only its address tells that it is another process's.
    device = "test/spelt/twin"
    other = start_mensurex({device: one_attribute(peer.attribute_name("double_scalar"))})
    server = start_mensurex({device: one_attribute(f"tango://127.0.0.1:{other.port}/{device}/Value#dbase=no")})
    proxy = server.proxy(device)
    assert proxy.state() == tango.DevState.ON, proxy.status()
    assert proxy.read_attribute("Value").value == other.proxy(device).read_attribute("Value").value
    assert server.stop() == 0 and other.stop() == 0
