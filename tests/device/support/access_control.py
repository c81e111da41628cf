"""A Tango control system with access control, of its own: a MariaDB schema
and account made for the run (schema.py: the shared `tango` schema is never
touched; turning access control on there would change every other test
run), a DataBaseds and Debian's TangoAccessControl over it, and OS users
for the clients and the servers whose rights are tested. Everything is removed again by close().

Rules are put in the access control tables directly: TangoAccessControl's
AddDeviceForUser fails on MariaDB 10.11 ("Field 'updated' doesn't have a
default value"). Tango checks access in the client, from the OS user name
of the client process and its address.
"""

import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest
import tango

from support.database import DATABASEDS, TANGO_HOME, require_database
from support.ports import free_port
from support.processes import READY_LINE, Process, sanitizer_env
from support.schema import OwnSchema

ACCESS_CONTROL = "/usr/lib/tango/TangoAccessControl"
ACCESS_DEVICE = "sys/access_control/1"


def require_access_control():
    require_database()
    missing = [path for path in (ACCESS_CONTROL,) if not os.path.exists(path)]
    missing += [tool for tool in ("useradd", "userdel", "setpriv") if shutil.which(tool) is None]
    if not missing:
        return
    reason = f"access control tests need {', '.join(map(str, missing))} (package tango-accesscontrol)"
    if os.environ.get("MENSUREX_REQUIRE_DB"):
        pytest.fail(reason)
    pytest.skip(reason)


class AccessControlSite:
    def __init__(self, workdir, token):
        self.workdir = Path(workdir)
        self.token = token
        self.schema = OwnSchema(f"acl{token}")
        self.port = None
        self.processes = []
        self.os_users = []
        self.servers = []
        # The test's own directories are root's alone: the OS users' homes
        # are where those users can reach them.
        self.homes = Path(tempfile.mkdtemp(prefix=f"mxacl-{token}-"))
        os.chmod(self.homes, 0o755)

    # --- the database ------------------------------------------------------
    def sql(self, sql):
        return self.schema.sql(sql)

    def mysql_env(self):
        return self.schema.env()

    @property
    def tango_host(self):
        return f"127.0.0.1:{self.port}"

    def env(self):
        env = sanitizer_env(os.environ)
        env["TANGO_HOST"] = self.tango_host
        return env

    def device_url(self, device):
        return f"tango://{self.tango_host}/{device}"

    def tango_admin(self, *args):
        result = subprocess.run(["tango_admin", *args], env=self.env(), capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"tango_admin {' '.join(args)}: {result.stdout}{result.stderr}")
        return result.stdout

    def register(self, server, device_class, devices):
        """devices: {name: {property: value}}"""
        self.tango_admin("--add-server", server, device_class, ",".join(devices))
        self.servers.append(server)
        for device, properties in devices.items():
            for name, value in properties.items():
                self.tango_admin("--add-property", device, name, value)

    def start(self):
        self.schema.create()
        self.port = free_port()
        database = Process([DATABASEDS, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                           self.workdir / "databaseds.log", env={**os.environ, "HOME": TANGO_HOME,
                                                                 **self.mysql_env()},
                           user="tango", group="tango", cwd=TANGO_HOME)
        self.processes.append(database)
        database.wait_for_output(READY_LINE, timeout=60)
        self.tango_admin("--ping-database", "20")
        self.register("TangoAccessControl/1", "TangoAccessControl", {ACCESS_DEVICE: {}})
        self.start_access_control()
        # Access control on, in this schema only.
        tango.Database("127.0.0.1", self.port).put_property(
            "CtrlSystem", {"Services": [f"AccessControl/tango:{ACCESS_DEVICE}"]})
        return self

    def start_access_control(self):
        """Starts the access control service (again, after stop_access_control).
        SUPER_TANGO: once the database names the service, the service's own
        server would otherwise be refused its export while it is away, by
        itself."""
        self.access_control = self.start_server([ACCESS_CONTROL, "1"], f"accesscontrol-{len(self.processes)}.log",
                                                extra_env={**self.mysql_env(), "SUPER_TANGO": "true"})

    def stop_access_control(self, how):
        """Takes the service away: "stop" (SIGTERM: the database says it is
        not exported) or "kill" (SIGKILL: its address is still in the
        database, and connecting to it is refused)."""
        if how == "kill":
            self.access_control.proc.kill()
            self.access_control.proc.wait(10)
        assert self.access_control.stop() is not None

    def start_server(self, argv, log_name, user=None, extra_env=None):
        env = {**self.env(), **(extra_env or {})}
        options = {}
        if user is not None:
            entry = pwd.getpwnam(user)
            options = {"user": entry.pw_uid, "group": entry.pw_gid, "cwd": entry.pw_dir}
            env["HOME"] = entry.pw_dir
        process = Process(argv + ["-ORBendPoint", f"giop:tcp:127.0.0.1:{free_port()}"], self.workdir / log_name,
                          env=env, **options)
        self.processes.append(process)
        process.wait_for_output(READY_LINE, timeout=60)
        return process

    # --- rules -------------------------------------------------------------
    def rule(self, user, device, rights):
        """`user` may read or write (`rights`: "read" or "write") `device` (a pattern)."""
        self.sql(f"INSERT INTO access_device (user, device, rights, updated) "
                 f"VALUES ('{user}', '{device}', '{rights}', NOW());")

    def allow(self, user, address="*.*.*.*"):
        """`user` may connect from `address` (a pattern)."""
        self.sql(f"INSERT INTO access_address (user, address, netmask, updated) "
                 f"VALUES ('{user}', '{address}', 'FF.FF.FF.FF', NOW());")

    # --- OS users ----------------------------------------------------------
    def executable_for_everyone(self, path):
        """A copy of the executable `path` that every OS user may run: the
        build tree may lie in a directory only root can enter (a clone in
        root's home, or in a mktemp -d folder)."""
        copy = self.homes / Path(path).name
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
        return str(copy)

    def add_os_user(self, role):
        name = f"mx{role}{self.token}"[:31]
        home = self.homes / name
        subprocess.run(["useradd", "--no-user-group", "--gid", "nogroup", "--home-dir", str(home), "--create-home",
                        "--shell", "/usr/sbin/nologin", name], check=True, capture_output=True, timeout=60)
        self.os_users.append(name)
        return name

    def home(self, user):
        return Path(pwd.getpwnam(user).pw_dir)

    def run_as(self, user, code, timeout=60):
        """Runs the Python `code` as the OS user `user`; returns its output."""
        entry = pwd.getpwnam(user)
        env = {**self.env(), "HOME": entry.pw_dir, "USER": user, "LOGNAME": user}
        result = subprocess.run(["/usr/bin/python3", "-c", code], env=env, capture_output=True, text=True,
                                timeout=timeout, user=entry.pw_uid, group=entry.pw_gid, cwd=entry.pw_dir)
        return result.stdout + result.stderr

    def close(self):
        for process in reversed(self.processes):
            process.stop(timeout=10)
        for user in self.os_users:
            subprocess.run(["userdel", "--remove", user], capture_output=True, timeout=60)
        shutil.rmtree(self.homes, ignore_errors=True)
        self.schema.close()
