#!/usr/bin/python3
"""Start-up of a server of many forwarding devices, and its RestartServer:
the time from the start to "Ready to accept request", the server's CPU time
by then, its threads and resident memory, on a MariaDB-backed database and
on a file database; then the time of a RestartServer until every device
answers again. Two plain cppTango servers with as many devices are the
yardsticks on MariaDB: --anchor, a server of one ordinary attribute per
device (BenchPlain), what any device server of that size costs; --plain,
one of the library's forwarded attribute per device (BenchForward), whose
start of 10,000 outlasts the bench's patience.

    startup_scale.py --server PATH [--server PATH ...] [--anchor PATH] [--plain PATH]
                     [--counts 1000,5000] [--databases mariadb,file] [--kinds forwarding,polled]
                     [--perf DIR]

Each --server is a Mensurex executable (e.g. one build before a change and
one after); --perf records a call-graph profile of each start with
`perf record` into DIR. --kinds polled adds, on MariaDB, devices that do not
forward: Value polled every 3 s (the device property polled_attr) on the
peer's double_scalar, which sends no events. Everything runs on a DataBaseds and a MariaDB schema
of its own (tests/device/support), removed again on exit; the remote is the
PyTango peer's pushed_scalar. Each row ends with the one-minute load average
of the machine when that server was ready."""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "device"))

import tango  # noqa: E402

from support.database import RegisteredPeer, running_database  # noqa: E402
from support.ports import free_port  # noqa: E402

READY = "Ready to accept request"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def status_field(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


POLL_PERIOD_MS = 3000


def properties(remote):
    return {"AttributeName_read": remote, "AttributeName_write": remote, "Variable_name": "x",
            "Expression_read": "2*x+1", "Expression_write": "x"}


def polled_properties(remote):
    return {**properties(remote), "polled_attr": ["value", str(POLL_PERIOD_MS)]}


class Bench:
    def __init__(self, db, workdir, perf_dir):
        self.db = db
        self.workdir = workdir
        self.perf_dir = perf_dir
        self.peer = "bench/startpeer/1"
        self.remote_short = f"{self.peer}/pushed_scalar"
        self.polled_short = f"{self.peer}/double_scalar"
        self.remote_full = f"tango://{db.tango_host}/{self.remote_short}"

    def register(self, server, device_class, names, put):
        # Through the database's own call: one tango_admin argument cannot
        # hold 10,000 names (the kernel's limit on one argument).
        client = self.db.client()
        infos = []
        for name in names:
            info = tango.DbDevInfo()
            info.name, info._class, info.server = name, device_class, server
            infos.append(info)
        client.add_server(server, infos, with_dserver=True)
        for name in names:
            put(client, name)

    def unregister(self, server):
        # The database's own call again: tango_admin's deletion of 10,000
        # devices outlasts its client's timeout.
        client = self.db.client()
        client.set_timeout_millis(600000)
        client.delete_server(server)
        self.compact()

    def compact(self):
        """The tables as a site's are, after the entries of a server are
        deleted: the database's tables are MyISAM, which keeps deleted rows'
        room and their index; after the 50,000 properties of 10,000 devices
        were deleted, every later look-up of a device property took ~50 ms
        instead of 0.5 ms, and a plain server started next (libtango's
        start-up cache is not used beyond about 2,000 devices: its stored
        procedure gathers the device names in a TEXT, 64 KiB) needed minutes
        for what takes it 30 s on fresh tables."""
        self.db.sql("OPTIMIZE TABLE device, property_device, property_device_hist, "
                    "property_attribute_device, property_attribute_device_hist")

    def start(self, argv, log, label, env):
        if self.perf_dir:
            argv = ["perf", "record", "-q", "-g", "-o", str(Path(self.perf_dir) / f"{label}.data"), "--"] + argv
        out = open(self.workdir / log, "wb")
        started = time.monotonic()
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=self.workdir)
        pid = proc.pid
        if self.perf_dir:
            # The server is perf's child.
            for _ in range(100):
                children = Path(f"/proc/{proc.pid}/task/{proc.pid}/children").read_text().split()
                if children:
                    pid = int(children[0])
                    break
                time.sleep(0.05)
        while READY not in (self.workdir / log).read_text(errors="replace"):
            if proc.poll() is not None:
                raise SystemExit(f"{label}: exited with {proc.returncode}:\n{(self.workdir / log).read_text()[-2000:]}")
            time.sleep(0.02)
        ready = time.monotonic() - started
        figures = {"ready_s": ready, "cpu_s": cpu_seconds(pid), "threads": status_field(pid, "Threads"),
                   "rss_mib": status_field(pid, "VmRSS") / 1024, "load": os.getloadavg()[0]}
        # The CPU of the seconds after "Ready": the first readings.
        before = cpu_seconds(pid)
        time.sleep(5)
        figures["cpu_5s_after_s"] = cpu_seconds(pid) - before
        return proc, pid, figures

    def restart(self, instance, names, pid):
        admin = self.db.device_proxy(f"dserver/{instance}", timeout_ms=30000)
        cpu = cpu_seconds(pid)
        started = time.monotonic()
        admin.command_inout("RestartServer")
        time.sleep(0.5)
        deadline = started + 300
        for name in reversed(names):
            proxy = self.db.device_proxy(name, timeout_ms=30000)
            while True:
                try:
                    proxy.ping()
                    break
                except tango.DevFailed:
                    if time.monotonic() > deadline or not Path(f"/proc/{pid}").exists():
                        return {"restart_s": "failed"}
                    time.sleep(0.05)
        return {"restart_s": time.monotonic() - started, "restart_cpu_s": cpu_seconds(pid) - cpu,
                "threads_after_restart": status_field(pid, "Threads"),
                "rss_after_restart_mib": status_field(pid, "VmRSS") / 1024}

    def stop(self, proc):
        proc.terminate()
        try:
            return proc.wait(120)
        except subprocess.TimeoutExpired:
            proc.kill()
            return proc.wait()

    def mensurex_on_mariadb(self, server, count, label, polled=False):
        instance = f"startup{count}{label}{'p' if polled else ''}"
        names = [f"bench/{instance}/{n:05d}" for n in range(count)]
        table = polled_properties(self.polled_short) if polled else properties(self.remote_short)
        self.register(f"Mensurex/{instance}", "Mensurex", names,
                      lambda client, name: client.put_device_property(name, table))
        try:
            exe = self.workdir / label / "Mensurex"
            exe.parent.mkdir(exist_ok=True)
            if not exe.exists():
                exe.symlink_to(Path(server).resolve())
            proc, pid, figures = self.start([str(exe), instance, "-ORBendPoint", f"giop:tcp:127.0.0.1:{free_port()}"],
                                            f"{instance}-mariadb.log", f"{instance}-mariadb",
                                            self.db.env())
            figures.update(self.restart(f"Mensurex/{instance}", names, pid))
            figures["exit"] = self.stop(proc)
            return figures
        finally:
            self.unregister(f"Mensurex/{instance}")

    def mensurex_on_file(self, server, count, label):
        instance = f"startupfile{count}{label}"
        names = [f"bench/{instance}/{n:05d}" for n in range(count)]
        lines = [f"Mensurex/{instance}/DEVICE/Mensurex: " + ", ".join(f'"{n}"' for n in names)]
        for name in names:
            for prop, value in properties(self.remote_full).items():
                lines.append(f'{name}->{prop}: "{value}"')
        path = self.workdir / f"{instance}.db"
        path.write_text("\n".join(lines) + "\n")
        exe = self.workdir / label / "Mensurex"
        exe.parent.mkdir(exist_ok=True)
        if not exe.exists():
            exe.symlink_to(Path(server).resolve())
        proc, _, figures = self.start([str(exe), instance, f"-file={path}", "-ORBendPoint",
                                       f"giop:tcp:127.0.0.1:{free_port()}"],
                                      f"{label}-{count}-file.log", f"{label}-{count}-file", self.db.env())
        figures["exit"] = self.stop(proc)
        return figures

    def anchor_on_mariadb(self, anchor, count):
        instance = f"startupanchor{count}"
        names = [f"bench/{instance}/{n:05d}" for n in range(count)]
        self.register(f"BenchPlain/{instance}", "BenchPlain", names, lambda client, name: None)
        try:
            proc, pid, figures = self.start([str(Path(anchor).resolve()), instance, "-ORBendPoint", f"giop:tcp:127.0.0.1:{free_port()}"],
                                            f"anchor-{count}.log", f"anchor-{count}", self.db.env())
            figures.update(self.restart(f"BenchPlain/{instance}", names, pid))
            figures["exit"] = self.stop(proc)
            return figures
        finally:
            self.unregister(f"BenchPlain/{instance}")

    def plain_on_mariadb(self, plain, count):
        instance = f"startupplain{count}"
        names = [f"bench/{instance}/{n:05d}" for n in range(count)]
        self.register(f"BenchForward/{instance}", "BenchForward", names,
                      lambda client, name: client.put_device_attribute_property(
                          name, {"Value": {"__root_att": [self.remote_full]}}))
        try:
            proc, pid, figures = self.start([str(Path(plain).resolve()), instance, "-ORBendPoint", f"giop:tcp:127.0.0.1:{free_port()}"],
                                            f"plain-{count}.log", f"plain-{count}", self.db.env())
            figures.update(self.restart(f"BenchForward/{instance}", names, pid))
            figures["exit"] = self.stop(proc)
            return figures
        finally:
            self.unregister(f"BenchForward/{instance}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", action="append", required=True)
    parser.add_argument("--anchor", help="BenchPlain: a device server of one ordinary attribute per device")
    parser.add_argument("--plain", help="BenchForward: one forwarded attribute per device")
    parser.add_argument("--counts", default="1000,5000")
    parser.add_argument("--databases", default="mariadb,file")
    parser.add_argument("--kinds", default="forwarding", help="forwarding, polled (MariaDB only) or both")
    parser.add_argument("--perf")
    parser.add_argument("--workdir", default=str(REPO / "build" / "startup-scale"))
    args = parser.parse_args()
    workdir = Path(args.workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    if args.perf:
        Path(args.perf).mkdir(parents=True, exist_ok=True)
    counts = [int(c) for c in args.counts.split(",")]
    kinds = args.databases.split(",")
    device_kinds = args.kinds.split(",")
    with running_database(workdir) as db:
        db.add_server("MensurexPeer/startpeer", "MensurexPeer", ["bench/startpeer/1"])
        peer = RegisteredPeer(db, "startpeer", "bench/startpeer/1").start()
        try:
            bench = Bench(db, workdir, args.perf)
            print(f"{'server':<24}{'devices':>8} {'database':<9}" + "".join(
                f"{k:>12}" for k in ("ready_s", "cpu_s", "threads", "rss_mib", "cpu_5s_after_s", "restart_s",
                                     "restart_cpu_s", "threads_after_restart", "exit", "load")), flush=True)
            for count in counts:
                # Each row as soon as its server is done: a run that fails
                # later keeps the rows before it.
                def show(name, kind, figures):
                    cells = "".join(f"{figures.get(k, float('nan')):>12.2f}" if isinstance(figures.get(k), float)
                                    else f"{str(figures.get(k, '-')):>12}"
                                    for k in ("ready_s", "cpu_s", "threads", "rss_mib", "cpu_5s_after_s", "restart_s",
                                              "restart_cpu_s", "threads_after_restart", "exit", "load"))
                    print(f"{name:<24}{count:>8} {kind:<9}{cells}", flush=True)

                for index, server in enumerate(args.server):
                    label = f"m{index}"
                    name = f"{label}:{Path(server).parent.name}"
                    for kind in kinds:
                        if "forwarding" in device_kinds:
                            run = bench.mensurex_on_mariadb if kind == "mariadb" else bench.mensurex_on_file
                            show(name, kind, run(server, count, label))
                        if "polled" in device_kinds and kind == "mariadb":
                            show(f"{name} polled", kind, bench.mensurex_on_mariadb(server, count, label, True))
                if args.anchor and "mariadb" in kinds:
                    show("BenchPlain (anchor)", "mariadb", bench.anchor_on_mariadb(args.anchor, count))
                if args.plain and "mariadb" in kinds:
                    show("plain cppTango", "mariadb", bench.plain_on_mariadb(args.plain, count))
        finally:
            peer.stop()
            db.delete_server("MensurexPeer/startpeer")


if __name__ == "__main__":
    main()
