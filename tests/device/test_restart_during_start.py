"""A RestartServer that comes while the server's first start is still
starting the polling of its devices. libtango's main thread builds and
exports the devices, then starts their polling while requests are already
served: a restart in that time deleted the devices under it, and the
process ended with SIGABRT or SIGSEGV (from 100 polled devices on)."""

import os
import time

import tango

from support.ports import free_port
from support.processes import READY_LINE, ServerProcess
from support.servers import nodb_env, nodb_proxy, one_attribute, write_file_database

DEVICES = 300
PERIOD_MS = 3000


def first_answer_of(port, device, process, timeout=60):
    """A proxy of `device` once it answers, asked as often as possible. A
    proxy that failed to connect waits a second before it tries again, so
    each try is a new one."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        assert process.alive, f"the server died ({process.proc.returncode}):\n{process.output()[-4000:]}"
        try:
            proxy = nodb_proxy(port, device, timeout_ms=10000)
            proxy.ping()
            return proxy
        except tango.DevFailed:
            time.sleep(0.002)
    raise AssertionError(f"{device} did not answer within {timeout} s:\n{process.output()[-4000:]}")


def restart_once_accepted(admin, process, timeout=30):
    """RestartServer, sent again while it is refused because the start (or
    the restart before) is still starting the polling: nothing restarts
    then."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            admin.command_inout("RestartServer")
            return
        except tango.DevFailed as e:
            assert e.args[0].reason == "MENSUREX_RESTART_IN_PROGRESS", e
        assert process.alive, f"the server died ({process.proc.returncode}):\n{process.output()[-4000:]}"
        assert time.monotonic() < deadline, f"RestartServer still refused after {timeout} s"
        time.sleep(0.2)


def connections(process):
    return sum(line.startswith("connected to ") and line.endswith(" for reading") for line in process.lines_since(0))


def polled_and_valid(proxy):
    try:
        return (proxy.is_attribute_polled("Value")
                and proxy.read_attribute("Value").quality == tango.AttrQuality.ATTR_VALID)
    except tango.DevFailed:
        return False  # the restart is still deleting or building the devices


def test_restart_server_during_the_first_start_of_the_polling(mensurex_executable, tmp_path, start_peer):
    peer = start_peer()
    remote = peer.attribute_name("double_scalar")
    names = [f"test/startrestart/{n:03d}" for n in range(DEVICES)]
    instance = f"startrestart{os.getpid()}"
    database = tmp_path / f"{instance}.db"
    write_file_database(database, instance, {name: {**one_attribute(remote, "2*x+1", "x"),
                                                    "polled_attr": ["value", str(PERIOD_MS)]}
                                             for name in names})
    port = free_port()
    process = ServerProcess([mensurex_executable, instance, f"-file={database}",
                             "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                            f"Mensurex {instance}", nodb_env(), ready=None)
    try:
        admin = first_answer_of(port, f"dserver/Mensurex/{instance}", process)
        # The admin device answers once the devices are exported; the start
        # prints its ready line once their polling has started.
        assert READY_LINE not in process.lines, "the start was over before the admin device answered"
        restart_once_accepted(admin, process)
        deadline = time.monotonic() + 120
        # Every device connects its remote again when the restart builds it.
        while connections(process) < 2 * DEVICES:
            assert process.alive, f"the server died ({process.proc.returncode}):\n{process.output()[-4000:]}"
            assert time.monotonic() < deadline, f"the restart built {connections(process) - DEVICES} devices"
            time.sleep(0.2)
        for name in (names[0], names[-1]):
            proxy = nodb_proxy(port, name, timeout_ms=10000)
            while not polled_and_valid(proxy):
                assert process.alive, f"the server died ({process.proc.returncode}):\n{process.output()[-4000:]}"
                assert time.monotonic() < deadline, f"{name} is not polled with a valid reading"
                time.sleep(0.2)
        assert process.alive, process.output()[-4000:]
        assert process.stop() == 0, process.output()[-4000:]
    finally:
        process.kill()
