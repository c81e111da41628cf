#!/usr/bin/python3
"""Memory per device: a server of N and of 2N devices, Mensurex forwarding
and BenchPlain (the plain cppTango server of one ordinary attribute per
device), each started on MariaDB and measured once its devices are up and
its thread count has settled. Printed per server and size: resident memory
(VmRSS), anonymous memory (/proc/PID/smaps_rollup), the heap in use
(glibc's malloc_stats, asked through gdb) and the resident memory once
glibc has given back its free pages (malloc_trim, through gdb: the
difference is memory freed but kept); then, per figure, the slope
(what N more devices added, per device) and the whole over the devices, and
Mensurex's over BenchPlain's for each.

    memory_per_device.py --server build/Mensurex --anchor build/BenchPlain [--counts 1000,2000]

Like bench/startup_scale.py (whose helpers it uses), it runs on a DataBaseds
and a MariaDB schema of its own, removed on exit, the PyTango peer's
pushed_scalar as the remote."""

import argparse
import os
import re
import subprocess
import time
from pathlib import Path

from startup_scale import REPO, Bench, properties, status_field
from support.ports import free_port
from support.database import RegisteredPeer, running_database

SETTLE_S = 3.0


def settled(pid, longest_s=60.0):
    """Waits until the thread count and the resident memory have not moved for SETTLE_S."""
    deadline = time.monotonic() + longest_s
    last, since = None, time.monotonic()
    while time.monotonic() < deadline:
        now = (status_field(pid, "Threads"), status_field(pid, "VmRSS") // 1024)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= SETTLE_S:
            return
        time.sleep(0.5)


def anonymous_kib(pid):
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Anonymous:"):
            return int(line.split()[1])
    return 0


def heap_in_use_kib(pid, log):
    """glibc's own count of the bytes handed out (all arenas and mmapped
    blocks), which malloc_stats writes to the server's standard error."""
    before = log.stat().st_size
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (void) malloc_stats()"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    for _ in range(50):
        text = log.read_bytes()[before:].decode(errors="replace")
        total = re.search(r"Total \(incl\. mmap\):\s*system bytes\s*=\s*\d+\s*in use bytes\s*=\s*(\d+)", text)
        if total:
            return int(total.group(1)) // 1024
        time.sleep(0.1)
    return float("nan")


def trimmed_rss_kib(pid):
    """The resident memory once glibc has given back every free page of its
    arenas (malloc_trim, asked through gdb): what a server holds, without
    what it freed and glibc kept."""
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (int) malloc_trim(0)"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    return status_field(pid, "VmRSS")


def measure(bench, kind, executable, count):
    instance = f"mem{kind.lower()}{count}"
    server = f"{kind}/{instance}"
    names = [f"bench/{instance}/{n:05d}" for n in range(count)]
    put = ((lambda client, name: client.put_device_property(name, properties(bench.remote_short)))
           if kind == "Mensurex" else (lambda client, name: None))
    bench.register(server, kind, names, put)
    try:
        exe = bench.workdir / kind / kind
        exe.parent.mkdir(exist_ok=True)
        if not exe.exists():
            exe.symlink_to(Path(executable).resolve())
        log = f"{instance}.log"
        proc, pid, _ = bench.start([str(exe), instance, "-ORBendPoint", f"giop:tcp:127.0.0.1:{free_port()}"],
                                   log, instance, bench.db.env())
        try:
            settled(pid)
            return {"rss": status_field(pid, "VmRSS"), "anon": anonymous_kib(pid),
                    "heap": heap_in_use_kib(pid, bench.workdir / log), "trimmed": trimmed_rss_kib(pid),
                    "threads": status_field(pid, "Threads"), "load": os.getloadavg()[0]}
        finally:
            bench.stop(proc)
    finally:
        bench.unregister(server)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True, help="the Mensurex executable")
    parser.add_argument("--anchor", required=True, help="the BenchPlain executable")
    parser.add_argument("--counts", default="1000,2000", help="N,2N")
    parser.add_argument("--workdir", default=str(REPO / "build" / "memory-per-device"))
    args = parser.parse_args()
    small, large = (int(c) for c in args.counts.split(","))
    workdir = Path(args.workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    with running_database(workdir) as db:
        db.add_server("MensurexPeer/startpeer", "MensurexPeer", ["bench/startpeer/1"])
        peer = RegisteredPeer(db, "startpeer", "bench/startpeer/1").start()
        try:
            bench = Bench(db, workdir, None)
            figures = {}
            for kind, exe in (("Mensurex", args.server), ("BenchPlain", args.anchor)):
                for count in (small, large):
                    figures[kind, count] = measure(bench, kind, exe, count)
                    f = figures[kind, count]
                    print(f"{kind:<11}{count:>7} devices: RSS {f['rss'] / 1024:8.1f} MiB, anonymous "
                          f"{f['anon'] / 1024:8.1f} MiB, heap in use {f['heap'] / 1024:8.1f} MiB, RSS trimmed "
                          f"{f['trimmed'] / 1024:8.1f} MiB, "
                          f"{f['threads']} threads, load {f['load']:.1f}", flush=True)
            for key in ("rss", "anon", "heap", "trimmed"):
                slope = {k: (figures[k, large][key] - figures[k, small][key]) / (large - small)
                         for k in ("Mensurex", "BenchPlain")}
                whole = {k: figures[k, large][key] / large for k in ("Mensurex", "BenchPlain")}
                print(f"{key:<7} per device, slope {small}->{large}: Mensurex {slope['Mensurex']:.1f} KiB, "
                      f"BenchPlain {slope['BenchPlain']:.1f} KiB, {slope['Mensurex'] / slope['BenchPlain']:.2f}x; "
                      f"whole/{large}: {whole['Mensurex']:.1f} KiB, {whole['BenchPlain']:.1f} KiB, "
                      f"{whole['Mensurex'] / whole['BenchPlain']:.2f}x", flush=True)
        finally:
            peer.stop()
            db.delete_server("MensurexPeer/startpeer")


if __name__ == "__main__":
    main()
