"""Every way a server is ended ends it cleanly: SIGTERM, RestartServer
rounds followed by SIGTERM, and the admin device's Kill command give exit 0,
whether the remote device answers, is gone or is frozen. A few devices of
each kind share the remote: forwarding its events, polled, and one whose
remote is never reachable (its reconnector keeps trying). On a file
database and on MariaDB."""

import os
import time

import pytest
import tango

from support import reliability
from support.database import run_token
from support.ports import free_port

FORWARDING = ["test/ends/fwd1", "test/ends/fwd2", "test/ends/fwd3"]
POLLED = ["test/ends/poll1", "test/ends/poll2"]
# Last in every listing of the devices, so last to be built: its failure
# to connect, printed on the console, marks the end of a restart.
UNREACHABLE = "test/ends/zaway"
REMOTE_STATES = ["up", "down", "frozen"]
ENDINGS = ["SIGTERM", "RestartServer", "SIGTERM-in-RestartServer", "Kill"]


def devices(peer, unreachable_port):
    remote = peer.attribute_name("double_scalar")
    served = {"Variable_name": "x", "Expression_read": "x", "Expression_write": "x",
              "AttributeName_read": remote, "AttributeName_write": remote, "Remote_timeout": "600"}
    table = {name: dict(served) for name in FORWARDING}
    table.update({name: {**served, "polled_attr": ["value", "200"]} for name in POLLED})
    away = f"tango://127.0.0.1:{unreachable_port}/test/none/1/double_scalar#dbase=no"
    table[UNREACHABLE] = {**served, "AttributeName_read": away, "AttributeName_write": away}
    return table


@pytest.fixture(params=["file", "mariadb"])
def served(request, start_mensurex, mensurex_executable, tmp_path):
    """A factory: served(table) -> (process, proxy of a device name, admin proxy)."""
    if request.param == "file":
        def start(table):
            server = start_mensurex(table)
            return server.process, server.proxy, server.admin()
        yield start
        return
    db = request.getfixturevalue("db")
    instance = f"ends{run_token()}{os.urandom(3).hex()}"
    registered = []

    def start(table):
        client = db.client()
        db.add_server(f"Mensurex/{instance}", "Mensurex", list(table))
        registered.append(instance)
        for name, properties in table.items():
            client.put_device_property(name, {key: value if isinstance(value, list) else [value]
                                              for key, value in properties.items()})
        process = db.start_server(mensurex_executable, instance, f"mensurex-{instance}.log")
        return process, lambda name: db.device_proxy(name), db.device_proxy(f"dserver/Mensurex/{instance}")
    yield start
    for name in registered:
        db.delete_server(f"Mensurex/{name}")


def exit_status(process, timeout=30):
    """The exit status of a server asked to end, whichever helper started it."""
    popen = process.proc
    popen.wait(timeout)
    return popen.returncode


def terminate(process):
    process.proc.terminate()
    return exit_status(process)


def builds(process):
    return process.output().count("test/none/1/double_scalar#dbase=no]")


def restart(admin, process, proxy_of):
    """One RestartServer round, waited for to its end: a restart sent while
    another one is running makes libtango rebuild the devices twice at once
    (it aborts); that is not what this suite is about."""
    built = builds(process)
    admin.command_inout("RestartServer")
    assert reliability.wait_until(lambda: builds(process) > built, timeout=30)
    assert reliability.wait_until(lambda: proxy_of(POLLED[-1]).state() is not None, timeout=20)


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("remote", REMOTE_STATES)
def test_every_end_is_clean(served, start_peer, remote, ending):
    peer = start_peer(f"test/endspeer/{os.urandom(3).hex()}")
    process, proxy_of, admin = served(devices(peer, free_port()))
    for name in FORWARDING + POLLED:
        proxy_of(name).write_attribute("Value", 2.0)
        proxy_of(name).read_attribute("Value")
    if remote == "down":
        peer.kill()
    elif remote == "frozen":
        reliability.freeze(peer.process.proc.pid)
    try:
        if remote != "up":
            # Requests that fail or time out leave calls running on the
            # device's waiting threads, and the reconnection starting.
            for name in FORWARDING + POLLED:
                with pytest.raises(tango.DevFailed):
                    proxy_of(name).write_attribute("Value", 3.0)
            time.sleep(1.0)
        if ending == "Kill":
            admin.command_inout("Kill")
            status = exit_status(process)
        elif ending == "RestartServer":
            for _ in range(3):
                restart(admin, process, proxy_of)
            status = terminate(process)
        elif ending == "SIGTERM-in-RestartServer":
            # The shutdown waits for the restart's devices, then deletes them.
            admin.command_inout("RestartServer")
            time.sleep(0.2)
            status = terminate(process)
        else:
            status = terminate(process)
    finally:
        if remote == "frozen":
            reliability.thaw(peer.process.proc.pid)
    assert status == 0, process.output()


