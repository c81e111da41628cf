#!/usr/bin/python3
"""A soak of RestartServer rounds and of the ends of a server of many
devices: for each number of devices, kind of device and kind of database,
a Mensurex server is started, restarted --rounds times through its admin
device's RestartServer, and ended by each of --ends.

    restart_rounds.py --server PATH [--counts 1000,10000]
                      [--kinds forwarding,polled] [--databases mariadb,file]
                      [--rounds 20] [--period-ms 3000]
                      [--ends SIGTERM:up,Kill:down,...] [--end-rounds 0]
                      [--results FILE]

forwarding: every device converts the PyTango peer's pushed_scalar, which
the benchmark changes twice a second (the remote sends events); polled:
Value is polled every --period-ms (the device property polled_attr), the
remotes are the double_scalar of one peer per 1,000 devices.

After each round, every device must answer: State ON and a valid reading
of Value, each device asked asynchronously in batches. Printed per round:
the seconds until every device answered, the server's resident memory and
threads once its thread count has settled. A server that dies, or devices that do not answer within
--round-timeout, end the configuration as a crash.

An end is HOW:REMOTE, HOW being SIGTERM or Kill (the admin device's
command), REMOTE up, down (the peers killed) or frozen (SIGSTOP): the exit
status and the seconds from the request to the exit. The first end follows
the rounds; each further one is a server started again, restarted
--end-rounds times, then ended that way.

Everything runs on a DataBaseds and a MariaDB schema of its own (through
tests/device/support, as bench/startup_scale.py), removed on exit; the file
database's server is reached without a database (#dbase=no). A core dump
of a crashed server is kept in the work directory (RLIMIT_CORE raised; the
kernel's core_pattern decides its name). --results appends one JSON line
per run, the figures the table is made from."""

import argparse
import json
import resource
import signal
import sys
import threading
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))

import tango  # noqa: E402

from startup_scale import REPO, Bench, cpu_seconds, properties, status_field  # noqa: E402
from support import reliability  # noqa: E402
from support.database import RegisteredPeer, running_database  # noqa: E402
from support.ports import free_port  # noqa: E402
from support.servers import write_file_database  # noqa: E402

DEVICES_PER_POLLED_PEER = 1000
# Outstanding asynchronous requests at once: enough to keep the server's
# request threads busy, few enough that none waits out its timeout.
BATCH = 200
CLIENT_TIMEOUT_MS = 30000
# The bound an end must keep: the signal's handler waits at most 60 s for
# a restart in progress (src/server/restart_gate), and an end without one
# takes a fraction of a second.
END_BOUND_S = 60


class Peers:
    """The remotes of one configuration: PyTango peers registered on the
    benchmark's database, started for it and stopped after it."""

    def __init__(self, db, tag, count):
        self.db = db
        self.servers = [f"MensurexPeer/{tag}p{n}" for n in range(count)]
        self.devices = [f"bench/{tag}p/{n}" for n in range(count)]
        self.peers = []
        self.pusher = None
        self.pushing = threading.Event()

    def start(self):
        client = self.db.client()
        for server, device in zip(self.servers, self.devices):
            info = tango.DbDevInfo()
            info.name, info._class, info.server = device, "MensurexPeer", server
            client.add_server(server, [info], with_dserver=True)
        self.peers = [RegisteredPeer(self.db, server.split("/")[1], device)
                      for server, device in zip(self.servers, self.devices)]
        threads = [threading.Thread(target=peer.start) for peer in self.peers]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return self

    def push_changes(self):
        """A change event of the first peer's pushed_scalar twice a second,
        until stop()."""
        proxy = self.peers[0].proxy()

        def push():
            value = 0.0
            while not self.pushing.wait(0.5):
                value += 1.0
                try:
                    proxy.command_inout("PushChange", value)
                except tango.DevFailed:
                    pass  # a peer killed or frozen for an end

        self.pusher = threading.Thread(target=push, daemon=True)
        self.pusher.start()

    def pids(self):
        return [peer.process.proc.pid for peer in self.peers if peer.process.alive()]

    def stop(self):
        self.pushing.set()
        if self.pusher:
            self.pusher.join()
        for peer in self.peers:
            if peer.process is not None and peer.process.alive():
                reliability.thaw(peer.process.proc.pid)
            peer.stop()
        client = self.db.client()
        for server in self.servers:
            try:
                client.delete_server(server)
            except tango.DevFailed:
                pass


def answers(proxies, indices):
    """The indices among `indices` whose device does not answer: State ON
    and a valid reading of Value, asked in batches of asynchronous calls."""
    failing = []
    for start in range(0, len(indices), BATCH):
        batch = indices[start:start + BATCH]
        asked = []
        for index in batch:
            proxy = proxies[index]
            try:
                asked.append((index, proxy.command_inout_asynch("State"), proxy.read_attribute_asynch("Value")))
            except tango.DevFailed:
                failing.append(index)
        for index, state_id, value_id in asked:
            proxy = proxies[index]
            try:
                state = proxy.command_inout_reply(state_id, CLIENT_TIMEOUT_MS)
                reading = proxy.read_attribute_reply(value_id, CLIENT_TIMEOUT_MS)
                if state != tango.DevState.ON or reading.quality != tango.AttrQuality.ATTR_VALID:
                    failing.append(index)
            except tango.DevFailed:
                failing.append(index)
    return failing


class Server:
    """One started Mensurex server of `count` devices, and its clients."""

    def __init__(self, bench, args, config, tag):
        self.bench, self.args, self.config, self.tag = bench, args, config, tag
        count, kind, database = config
        self.instance = tag
        self.names = [f"bench/{tag}/{n:05d}" for n in range(count)]
        self.port = free_port()
        self.peers = Peers(bench.db, tag, 1 if kind == "forwarding" else max(1, count // DEVICES_PER_POLLED_PEER))
        self.proc = self.pid = None
        self.registered = False
        self.refusals = 0

    def device_properties(self, index, on_file):
        host = f"tango://{self.bench.db.tango_host}/" if on_file else ""
        count, kind, _ = self.config
        if kind == "forwarding":
            table = properties(f"{host}{self.peers.devices[0]}/pushed_scalar")
        else:
            peer = self.peers.devices[index * len(self.peers.devices) // count]
            table = properties(f"{host}{peer}/double_scalar")
            table["polled_attr"] = ["value", str(self.args.period_ms)]
        return {key: value if isinstance(value, list) else [value] for key, value in table.items()}

    def start(self):
        _, kind, database = self.config
        self.peers.start()
        if kind == "forwarding":
            self.peers.push_changes()
        argv = [str(self.bench.workdir / "m0" / "Mensurex"), self.instance]
        if database == "mariadb":
            index = {name: n for n, name in enumerate(self.names)}
            self.bench.register(f"Mensurex/{self.instance}", "Mensurex", self.names,
                                lambda client, name: client.put_device_property(
                                    name, self.device_properties(index[name], False)))
            self.registered = True
            self.address = lambda name: f"tango://{self.bench.db.tango_host}/{name}"
        else:
            path = self.bench.workdir / f"{self.instance}.db"
            write_file_database(path, self.instance, {name: self.device_properties(n, True)
                                                      for n, name in enumerate(self.names)})
            argv.append(f"-file={path}")
            self.address = lambda name: f"tango://127.0.0.1:{self.port}/{name}#dbase=no"
        argv += ["-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"]
        self.proc, self.pid, figures = self.bench.start(argv, f"{self.instance}.log", self.instance,
                                                        self.bench.db.env())
        self.proxies = []
        for name in self.names:
            proxy = tango.DeviceProxy(self.address(name))
            proxy.set_timeout_millis(CLIENT_TIMEOUT_MS)
            self.proxies.append(proxy)
        self.admin = tango.DeviceProxy(self.address(f"dserver/Mensurex/{self.instance}"))
        self.admin.set_timeout_millis(CLIENT_TIMEOUT_MS)
        return figures

    def alive(self):
        return self.proc.poll() is None

    def all_answer(self, began, timeout):
        """Seconds from `began` until every device answered, or None when the
        server died or some did not answer within `timeout`."""
        pending = list(range(len(self.proxies)))
        deadline = began + timeout
        while pending:
            if not self.alive() or time.monotonic() > deadline:
                return None
            pending = answers(self.proxies, pending)
            if pending:
                time.sleep(0.5)
        return time.monotonic() - began

    def figures(self):
        return {"rss_mib": status_field(self.pid, "VmRSS") / 1024, "threads": status_field(self.pid, "Threads"),
                "cpu_s": cpu_seconds(self.pid)}

    def settled_figures(self, steady_s=3.0, longest_s=60.0):
        """figures() once the thread count has not changed for `steady_s`:
        the devices answer before the restart thread has started their
        polling, and with it the polling pool's threads (10,000 of them in
        a few seconds)."""
        deadline = time.monotonic() + longest_s
        threads, since = status_field(self.pid, "Threads"), time.monotonic()
        while time.monotonic() - since < steady_s and time.monotonic() < deadline and self.alive():
            time.sleep(0.5)
            now = status_field(self.pid, "Threads")
            if now != threads:
                threads, since = now, time.monotonic()
        return self.figures()

    def restart(self):
        # The server refuses a RestartServer while the one before still
        # starts the polling (MENSUREX_RESTART_IN_PROGRESS): asked again.
        while True:
            began = time.monotonic()
            try:
                self.admin.command_inout("RestartServer")
                break
            except tango.DevFailed as e:
                if all(error.reason != "MENSUREX_RESTART_IN_PROGRESS" for error in e.args) or not self.alive():
                    raise
                self.refusals += 1
                time.sleep(0.5)
        # The admin device answers before the restart begins.
        time.sleep(0.5)
        return self.all_answer(began, self.args.round_timeout)

    def end(self, how, remote):
        """Exit status and seconds of the end `how` with the remotes `remote`."""
        if remote == "down":
            for peer in self.peers.peers:
                peer.process.proc.kill()
                peer.process.proc.wait()
        elif remote == "frozen":
            for pid in self.peers.pids():
                reliability.freeze(pid)
        if remote != "up":
            # Requests to the lost remotes: calls left on waiting threads,
            # reconnections starting, as a server meets them at its end.
            answers(self.proxies, list(range(0, len(self.proxies), max(1, len(self.proxies) // 50))))
            time.sleep(1.0)
        began = time.monotonic()
        if how == "SIGTERM":
            self.proc.send_signal(signal.SIGTERM)
        else:
            self.admin.command_inout("Kill")
        try:
            status = self.proc.wait(300)
        except Exception:
            self.proc.kill()
            status = f"hung ({self.proc.wait()})"
        return status, time.monotonic() - began

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.peers.stop()
        if self.registered:
            self.bench.unregister(f"Mensurex/{self.instance}")


def run(bench, args, config, how, remote, rounds, report):
    count, kind, database = config
    tag = f"rr{count}{kind[0]}{database[0]}{how[0]}{remote[0]}{int(time.time()) % 100000}"
    server = Server(bench, args, config, tag)
    result = {"devices": count, "kind": kind, "database": database, "end": f"{how}:{remote}", "rounds": rounds}
    try:
        figures = server.start()
        result.update(ready_s=figures["ready_s"])
        first = server.all_answer(time.monotonic(), args.round_timeout)
        start_figures = server.settled_figures()
        result.update(first_answer_s=first, start=start_figures)
        print(f"{count} {kind} {database}: ready in {figures['ready_s']:.1f} s, every device answered "
              f"{first if first is None else round(first, 1)} s later, {start_figures['rss_mib']:.0f} MiB, "
              f"{start_figures['threads']} threads", flush=True)
        per_round = []
        if first is not None:
            for n in range(1, rounds + 1):
                seconds = server.restart()
                if seconds is None:
                    status = server.proc.poll()
                    result["crash"] = {"round": n, "exit": status}
                    print(f"  round {n}: {'exit ' + str(status) if status is not None else 'devices not answering'}; "
                          f"see {bench.workdir / (tag + '.log')}", flush=True)
                    break
                row = {"round": n, "seconds": seconds, **server.settled_figures()}
                per_round.append(row)
                print(f"  round {n:2}: {seconds:6.1f} s {row['rss_mib']:7.0f} MiB {row['threads']:6} threads",
                      flush=True)
        result["per_round"] = per_round
        result["restarts_refused"] = server.refusals
        if server.alive():
            if kind == "polled":
                result["still_polled"] = all(server.proxies[i].is_attribute_polled("Value") for i in (0, -1))
            status, seconds = server.end(how, remote)
            result["exit"], result["end_s"] = status, seconds
            print(f"  {how} with the remotes {remote}: exit {status} in {seconds:.1f} s", flush=True)
        else:
            result["exit"] = server.proc.poll()
    finally:
        server.close()
    report(result)
    return result


def summary(results):
    print(f"\n{'devices':>8} {'kind':<11}{'database':<9}{'rounds':>7}{'crash':>7}{'RSS first':>10}{'last':>7}"
          f"{'max':>7}{'thr first':>10}{'last':>7}{'s/round':>8}{'s max':>7}  {'end':<15}{'exit':>5}{'end s':>7}"
          f"  within {END_BOUND_S} s")
    for r in results:
        rounds = r.get("per_round", [])
        if rounds:
            rss = [x["rss_mib"] for x in rounds]
            secs = [x["seconds"] for x in rounds]
            cells = (f"{rss[0]:10.0f}{rss[-1]:7.0f}{max(rss):7.0f}{rounds[0]['threads']:10}{rounds[-1]['threads']:7}"
                     f"{sum(secs) / len(secs):8.1f}{max(secs):7.1f}")
        else:
            cells = f"{'-':>10}{'-':>7}{'-':>7}{'-':>10}{'-':>7}{'-':>8}{'-':>7}"
        crash = "yes" if "crash" in r else "no"
        end_s = f"{r['end_s']:7.1f}" if "end_s" in r else f"{'-':>7}"
        clean = "yes" if r.get("exit") == 0 and r.get("end_s", END_BOUND_S + 1) <= END_BOUND_S else "NO"
        print(f"{r['devices']:>8} {r['kind']:<11}{r['database']:<9}{len(rounds):>7}{crash:>7}{cells}  "
              f"{r['end']:<15}{str(r.get('exit')):>5}{end_s}  {clean}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True)
    parser.add_argument("--counts", default="1000,10000")
    parser.add_argument("--kinds", default="forwarding,polled")
    parser.add_argument("--databases", default="mariadb,file")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--period-ms", type=int, default=3000)
    parser.add_argument("--ends", default="SIGTERM:up")
    parser.add_argument("--end-rounds", type=int, default=0)
    parser.add_argument("--round-timeout", type=float, default=900)
    parser.add_argument("--results")
    parser.add_argument("--workdir", default=str(REPO / "build" / "restart-rounds"))
    args = parser.parse_args()
    workdir = Path(args.workdir).resolve()
    workdir.mkdir(parents=True, exist_ok=True)
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    ends = [end.split(":") for end in args.ends.split(",")]
    results = []

    def report(result):
        results.append(result)
        if args.results:
            with open(args.results, "a") as out:
                out.write(json.dumps(result) + "\n")

    with running_database(workdir) as db:
        bench = Bench(db, workdir, None)
        exe = workdir / "m0" / "Mensurex"
        exe.parent.mkdir(exist_ok=True)
        if exe.is_symlink() or exe.exists():
            exe.unlink()
        exe.symlink_to(Path(args.server).resolve())
        for count in (int(c) for c in args.counts.split(",")):
            for kind in args.kinds.split(","):
                for database in args.databases.split(","):
                    for n, (how, remote) in enumerate(ends):
                        run(bench, args, (count, kind, database), how, remote,
                            args.rounds if n == 0 else args.end_rounds, report)
    summary(results)


if __name__ == "__main__":
    main()
