"""The installed Mensurex run by Tango's Starter, on the real MariaDB-backed
database, the way a site runs its servers (and Astor drives Starter).

Starter serves one host: its device is tango/admin/<host> and it refuses to
run under any other host name. So that this test owns its Starter whatever
else runs on the machine (another Starter of the real host included), the
Starter runs in a UTS and mount namespace of its own, under a host name
unique to the run, which an /etc/hosts of the namespace resolves; the
servers it starts inherit that name. As at a site (and in the README's
recipe), Starter runs as user tango, never as root, and so does the server
it starts. Every database entry and process the
test made is removed at the end, also on failure.
"""

import os
import pwd
import shutil
import signal
import tempfile
import time
from pathlib import Path

import pytest
import tango

from conftest import installed_server  # noqa: F401  (fixture)
from support.database import require_database, run_token, running_database, tango_test_served
from support.ports import free_port
from support.processes import Process

STARTER = "/usr/lib/tango/Starter"
TOKEN = run_token()
HOST = f"mxstarter{TOKEN}"
STARTER_SERVER = f"Starter/{HOST}"
STARTER_DEVICE = f"tango/admin/{HOST}"
INSTANCE = f"starter{TOKEN}"
SERVER = f"Mensurex/{INSTANCE}"
DEVICE = f"test/mxstarter_{TOKEN}/1"
TANGO_TEST_INSTANCE = f"sttt{TOKEN}"
TANGO_TEST_DEVICE = f"test/sttt_{TOKEN}/1"
# Generous bounds for "does not hang": Starter polls its servers every few
# seconds.
WAIT = 60


def wait_until(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.25)
    raise AssertionError(f"{what} within {timeout} s")


def server_pids(executable, instance):
    """Processes running `executable instance ...` (the instance is unique to the run)."""
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if len(argv) >= 2 and argv[0].decode(errors="replace") == executable and argv[1] == instance.encode():
            pids.append(int(entry.name))
    return pids


def process_uid(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("Uid:"):
            return int(line.split()[1])
    raise AssertionError(f"no Uid line for process {pid}")


def listed(starter, attribute):
    return list(starter.read_attribute(attribute).value or [])


def exported(db, device):
    try:
        return db.client().get_device_info(device).exported == 1
    except tango.DevFailed:
        return False


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    require_database()
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        pytest.fail("the Starter test needs root and unshare (util-linux)")
    if not os.access(STARTER, os.X_OK):
        pytest.fail(f"{STARTER} is missing (package tango-starter)")
    try:
        pwd.getpwnam("tango")
    except KeyError:
        pytest.fail("the Starter test runs Starter as user tango, which is missing (package tango-common)")
    with running_database(tmp_path_factory.mktemp("starter-db")) as database:
        yield database


@pytest.fixture(scope="module")
def registered_tango_test(db):
    with tango_test_served(db, TANGO_TEST_INSTANCE, TANGO_TEST_DEVICE) as process:
        yield process


@pytest.fixture(scope="module")
def starter(db, registered_tango_test, installed_server, tmp_path_factory):
    work = tmp_path_factory.mktemp("starter")
    hosts = work / "hosts"
    hosts.write_text(Path("/etc/hosts").read_text() + f"\n127.0.0.1 {HOST}\n")
    tango_user = pwd.getpwnam("tango")
    # Starter writes its servers' logs as user tango, which cannot enter
    # pytest's private temporary folder.
    logs = Path(tempfile.mkdtemp(prefix="mensurex-starter-logs-"))
    os.chown(logs, tango_user.pw_uid, tango_user.pw_gid)
    client = db.client()
    process = None
    try:
        db.add_server(STARTER_SERVER, "Starter", [STARTER_DEVICE])
        db.add_property(STARTER_DEVICE, "StartDsPath", os.path.dirname(installed_server))
        db.add_property(STARTER_DEVICE, "LogFileHome", str(logs))
        db.add_property(STARTER_DEVICE, "StartServersAtStartup", "false")

        raw = f"{TANGO_TEST_DEVICE}/ampli"
        db.add_server(SERVER, "Mensurex", [DEVICE])
        for name, value in {"AttributeName_read": raw, "AttributeName_write": raw, "Variable_name": "x",
                            "Expression_read": "2*x+1", "Expression_write": "(x-1)/2"}.items():
            db.add_property(DEVICE, name, value)
        # What Astor records for a server it controls: its host, mode 1
        # (controlled) and a start-up level.
        info = tango.DbServerInfo()
        info.name, info.host, info.mode, info.level = SERVER, HOST, 1, 1
        client.put_server_info(info)

        script = (f"hostname {HOST} && mount --bind {hosts} /etc/hosts && "
                  f"exec setpriv --reuid=tango --regid=tango --init-groups env HOME={tango_user.pw_dir} "
                  f"{STARTER} {HOST} -ORBendPoint giop:tcp:127.0.0.1:{free_port()}")
        process = Process(["unshare", "--uts", "--mount", "--propagation", "private", "sh", "-c", script],
                          work / "starter.log", env=db.env())
        process.wait_for_output("Ready to accept request", timeout=WAIT)
        proxy = tango.DeviceProxy(db.device_url(STARTER_DEVICE))
        proxy.set_timeout_millis(10000)
        yield proxy
    finally:
        for pid in server_pids(installed_server, INSTANCE):
            os.kill(pid, signal.SIGKILL)
        if process is not None:
            process.stop()
        for name in (SERVER, STARTER_SERVER):
            try:
                client.delete_server_info(name)
            except tango.DevFailed:
                pass
            try:
                db.delete_server(name)
            except AssertionError:
                pass
        shutil.rmtree(logs, ignore_errors=True)


def test_starter_starts_and_stops_the_installed_server(db, starter, installed_server):
    assert SERVER not in listed(starter, "RunningServers")

    starter.DevStart(SERVER)
    wait_until(lambda: exported(db, DEVICE), f"{DEVICE} was not exported")
    pids = wait_until(lambda: server_pids(installed_server, INSTANCE), "no server process")
    assert len(pids) == 1, pids
    # Starter hands its own OS user to the servers it starts.
    assert process_uid(pids[0]) == pwd.getpwnam("tango").pw_uid != 0

    # The devices serve converted values: 7 is written as (7-1)/2 = 3, and
    # read back as 2*3+1.
    device = tango.DeviceProxy(db.device_url(DEVICE))
    # Its state is its remote's (TangoTest's), FAULT only when it failed to
    # initialise.
    assert device.state() == tango.DeviceProxy(db.device_url(TANGO_TEST_DEVICE)).state() != tango.DevState.FAULT, device.status()
    device.write_attribute("Value", 7.0)
    assert tango.DeviceProxy(db.device_url(TANGO_TEST_DEVICE)).read_attribute("ampli").value == 3.0
    assert device.read_attribute("Value").value == 7.0

    # Starter learns the server's host and mode from the database once the
    # server has run on this host.
    starter.UpdateServersInfo()
    wait_until(lambda: SERVER in listed(starter, "RunningServers"), "Starter did not list the server as running")
    assert SERVER not in listed(starter, "StoppedServers")

    starter.DevStop(SERVER)
    wait_until(lambda: not server_pids(installed_server, INSTANCE), "the server did not exit")
    # A clean shutdown unexports the devices (a killed server leaves them
    # exported).
    assert not exported(db, DEVICE)
    wait_until(lambda: SERVER in listed(starter, "StoppedServers"), "Starter did not list the server as stopped")
    assert SERVER not in listed(starter, "RunningServers")
