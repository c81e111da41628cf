#!/usr/bin/python3
"""Forwarded events at scale, on the Tango database of TANGO_HOST:

- the server's CPU time per forwarded event, one Mensurex device against one
  device of the library's forwarded attribute (BenchForward) on the same
  remote attribute, at 1,000 and at 10,000 events per second: each server
  alone with the peer, then both on the same streams at once, in rounds;
- 20 devices of one server forwarding one remote attribute at 1,000 events
  per second, against one device forwarding the same stream and against 20
  devices of the forwarded attribute (one per server: see fan_out) (the
  server's CPU, the delay, every subscriber getting every event); the same
  side by side (fan-out-side): a server of 20 devices, one of 1 and one
  forwarded attribute on the same streams;
- 200 forwarding devices: the server's threads, and its memory over rounds
  of RestartServer;
- 1,200 forwarding devices under the default limit of 1,024 open files:
  start, threads, descriptors, reads and an event.

    forwarding_scale.py --build-dir DIR --run NAME [--rounds N] [--count N] [--side-rounds N]
                        [--other-build DIR [--swap]] [--parts P,...]

--count is the number of events of each stream.

The remote is the PyTango peer's pushed_scalar (tests/device/peer), which
pushes its own change events. Everything registered or started is removed
or stopped on exit."""

import argparse
import os
import resource
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

import tango

REPO = Path(__file__).resolve().parents[1]
PEER_SCRIPT = REPO / "tests" / "device" / "peer" / "MensurexPeer.py"
PYTHON = "/usr/bin/python3"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Run:
    def __init__(self, args):
        self.args = args
        self.db = tango.Database()
        self.servers = []
        self.processes = []
        self.logs = Path(args.build_dir) / "forwarding-scale-logs"
        self.logs.mkdir(exist_ok=True)
        self.peer = f"{args.run}/fanpeer/1"
        self.remote = f"{self.peer}/pushed_scalar"

    def register(self, server, device_class, devices):
        infos = []
        for name in devices:
            info = tango.DbDevInfo()
            info.name, info._class, info.server = name, device_class, server
            infos.append(info)
        self.db.add_server(server, infos)
        self.servers.append(server)

    def start(self, argv, name, open_files_limit=None, wait_for=None, timeout=600):
        log = open(self.logs / f"{name}.log", "wb")

        def limit():
            os.setsid()
            if open_files_limit:
                hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                resource.setrlimit(resource.RLIMIT_NOFILE, (open_files_limit, hard))

        started = time.monotonic()
        process = subprocess.Popen(argv + ["-ORBendPoint", f"giop:tcp:127.0.0.1:{free_port()}"],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   preexec_fn=limit)
        self.processes.append(process)
        deadline = started + timeout
        while b"Ready to accept request" not in (self.logs / f"{name}.log").read_bytes():
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"{name} did not start: see {self.logs / (name + '.log')}")
            time.sleep(0.1)
        return process, time.monotonic() - started

    def mensurex(self, instance, devices, build_dir=None, **options):
        server = f"Mensurex/{instance}"
        self.register(server, "Mensurex", devices)
        conversion = {"AttributeName_read": [self.remote], "AttributeName_write": [self.remote],
                      "Variable_name": ["x"], "Expression_read": ["2*x+1"], "Expression_write": ["(x-1)/2"]}
        for name in devices:
            self.db.put_device_property(name, conversion)
        return self.start([str(Path(build_dir or self.args.build_dir) / "Mensurex"), instance], instance, **options)

    def forwarder(self, instance, devices):
        """A BenchForward server whose devices forward the remote attribute
        through the library's forwarded attribute, rooted in the database."""
        server = f"BenchForward/{instance}"
        self.register(server, "BenchForward", devices)
        for name in devices:
            self.db.put_device_attribute_property(name, {"Value": {"__root_att": [self.remote]}})
        return self.start([str(Path(self.args.build_dir) / "BenchForward"), instance], instance)

    def cleanup(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(15)
            except subprocess.TimeoutExpired:
                process.kill()
        for server in self.servers:
            try:
                self.db.delete_server(server)
            except tango.DevFailed:
                pass


def device_names(run, label, count):
    return [f"{run}/{label}/{i}" for i in range(count)]


# The lines of mensurex-bench-fan-out's output that are figures for this script.
FIGURES = ("cpu_seconds", "median_delay_ms", "remote_rate", "fewest_received")


def cpu_seconds(pid):
    """User plus system CPU time of a process, from /proc (in ticks)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stream(run, args, process, names, rate, show=True):
    """One stream of --count events at `rate` per second through the devices
    `names` of the server `process`: prints the bench's lines, returns its figures."""
    output = subprocess.run([str(Path(args.build_dir) / "mensurex-bench-fan-out"), "--count", str(args.count),
                             "--rate", str(rate), "--server-pid", str(process.pid), run.peer, run.remote]
                            + [f"{name}/Value" for name in names], capture_output=True, text=True)
    lines = output.stdout.splitlines()
    if show:
        print("\n".join(line for line in lines if not line.startswith(FIGURES)))
    if output.returncode != 0:
        print(output.stderr, file=sys.stderr)
    return {key: float(value) for key, value in (line.split() for line in lines if line.startswith(FIGURES))}


def stop(process):
    process.terminate()
    process.wait(30)


def per_event(run, args):
    """One forwarding device of each kind, alone with the peer, at each rate."""
    rates = (1000, 10000)
    cpu_us = {}
    for kind, label, start in (("Mensurex", "mensurex", run.mensurex), ("FwdAttr", "fwdattr", run.forwarder)):
        names = device_names(args.run, f"one{label}", 1)
        process, _ = start(f"{args.run}_one{label}", names)
        for rate in rates:
            print(f"{kind}:", end=" ")
            figures = stream(run, args, process, names, rate)
            complete = figures.get("fewest_received", 0) == args.count
            cpu_us[kind, rate] = figures["cpu_seconds"] / args.count * 1e6 if complete else float("nan")
        stop(process)
    print(f"  {'server CPU per event, us':36} {'Mensurex':>9} {'FwdAttr':>9} {'ratio':>7}")
    for rate in rates:
        ours, theirs = cpu_us["Mensurex", rate], cpu_us["FwdAttr", rate]
        print(f"  {f'at {rate:,} events/s':36} {ours:9.1f} {theirs:9.1f} {ours / theirs:6.2f}x")


def side_by_side(run, args, servers, prefix="side", rates=(1000, 10000)):
    """Servers of one forwarding device each, `servers` a list of (label,
    start), forwarding the same streams at the same time: the load of a shared
    machine falls on all of them alike, where servers measured one after the
    other met different loads. Returns each label's CPU per event (us) at each
    rate, one per round, from /proc around each stream (setting up and tearing
    down a subscriber adds a few idle ticks to each)."""
    started = []
    for label, start, *count in servers:
        names = device_names(args.run, f"{prefix}{label.lower()}", count[0] if count else 1)
        process, _ = start(f"{args.run}_{prefix}{label.lower()}", names)
        started.append((label, process, names))
    per_event = {(label, rate): [] for label, _, _ in started for rate in rates}
    everything = [name for _, _, names in started for name in names]
    for _ in range(args.side_rounds):
        for rate in rates:
            before = [cpu_seconds(process.pid) for _, process, _ in started]
            figures = stream(run, args, started[0][1], everything, rate, show=False)
            after = [cpu_seconds(process.pid) for _, process, _ in started]
            if figures.get("fewest_received", 0) != args.count:
                print(f"  a round at {rate:,} events/s lost events: left out")
                continue
            for (label, _, _), b, a in zip(started, before, after):
                per_event[label, rate].append((a - b) / args.count * 1e6)
    for _, process, _ in started:
        stop(process)
    return per_event


def paired(run, args):
    """Mensurex against the forwarded attribute, side by side (side_by_side);
    with --other-build, the Mensurex of that build too (another version), and
    with --swap the same again with the two builds in each other's place."""
    this_build = run.mensurex
    other_build = lambda instance, names: run.mensurex(instance, names, build_dir=args.other_build)  # noqa: E731
    servers = [("Mensurex", this_build), ("FwdAttr", run.forwarder)]
    if args.other_build:
        servers.append(("Other", other_build))
    per_event = side_by_side(run, args, servers)
    report_paired(args, servers, per_event)
    if args.other_build and args.swap:
        # The first server costs more than the third (the same build in both
        # places: 1.13x at 1,000 events/s): in turn, each place's share
        # cancels in the geometric mean of the two runs.
        print("The same, the builds swapped: Mensurex is the other build's, Other this one's:")
        swapped = side_by_side(run, args, [("Mensurex", other_build), ("FwdAttr", run.forwarder),
                                           ("Other", this_build)], prefix="swap")
        report_paired(args, servers, swapped)
        print("Both places (geometric mean of the two runs' medians):")
        for rate in (1000, 10000):
            if not per_event["Mensurex", rate] or not swapped["Mensurex", rate]:
                continue
            first = median_ratio(per_event["Mensurex", rate], per_event["Other", rate])
            second = median_ratio(swapped["Other", rate], swapped["Mensurex", rate])
            ours = (median_ratio(per_event["Mensurex", rate], per_event["FwdAttr", rate]) *
                    median_ratio(swapped["Other", rate], swapped["FwdAttr", rate])) ** 0.5
            theirs = (median_ratio(per_event["Other", rate], per_event["FwdAttr", rate]) *
                      median_ratio(swapped["Mensurex", rate], swapped["FwdAttr", rate])) ** 0.5
            print(f"  at {rate:,} events/s: this build against the other {(first * second) ** 0.5:.2f}x, "
                  f"this build against FwdAttr {ours:.2f}x, the other build against FwdAttr {theirs:.2f}x")


def median_ratio(ours, theirs):
    return statistics.median(o / t for o, t in zip(ours, theirs))


def report_paired(args, servers, per_event):
    print(f"Side by side, {args.side_rounds} rounds of {args.count} events per rate, the servers on the same stream:")
    rows = [("FwdAttr", "Mensurex against FwdAttr")]
    if args.other_build:
        rows += [("Other", "Mensurex against the other build"), ("OtherFwd", "the other build against FwdAttr")]
    for rate in (1000, 10000):
        if not per_event["Mensurex", rate]:
            continue
        print(f"  at {rate:,} events/s, server CPU per event (median): " +
              ", ".join(f"{label} {statistics.median(per_event[label, rate]):.1f} us" for label, _ in servers))
        for against, title in rows:
            ours, theirs = ((per_event["Other", rate], per_event["FwdAttr", rate]) if against == "OtherFwd"
                            else (per_event["Mensurex", rate], per_event[against, rate]))
            ratios = sorted(o / t for o, t in zip(ours, theirs))
            print(f"    {title:36} {statistics.median(ratios):6.2f}x  rounds {', '.join(f'{r:.2f}' for r in ratios)}")


def fan_out(run, args):
    """1 and 20 Mensurex devices on one remote attribute, and one device of
    the library's forwarded attribute on it, each server alone with the peer.
    A server refuses a second forwarded attribute on the same root attribute
    (API_UnsupportedAttribute), so 20 of them forwarding one remote are 20
    servers of one device: 20 times the one."""
    results = {}
    for kind, label, start, count in (("Mensurex", "fan", run.mensurex, 1), ("Mensurex", "fan", run.mensurex, 20),
                                      ("FwdAttr", "fanfwd", run.forwarder, 1)):
        names = device_names(args.run, f"{label}{count}", count)
        process, _ = start(f"{args.run}_{label}{count}", names)
        print(f"{kind}:", end=" ")
        results[kind, count] = stream(run, args, process, names, 1000)
        stop(process)
    many = float(results["Mensurex", 20]["cpu_seconds"])
    ratio = many / max(float(results["Mensurex", 1]["cpu_seconds"]), 1e-3)
    against = many / max(20 * float(results["FwdAttr", 1]["cpu_seconds"]), 1e-3)
    delay = float(results["Mensurex", 20]["median_delay_ms"])
    print(f"  {'server CPU, 20 devices against 1 (goal <= 2x)':58} {ratio:6.2f}x  {'met' if ratio <= 2 else 'NOT MET'}")
    print(f"  {'server CPU, 20 devices against 20 FwdAttr (goal < 1x)':58} {against:6.2f}x  "
          f"{'met' if against < 1 else 'NOT MET'}")
    print(f"  {'median delay with 20 devices (goal < 1 ms)':58} {delay:6.3f} ms  {'met' if delay < 1 else 'NOT MET'}")


def fan_out_side(run, args):
    """A server of 20 Mensurex devices, one of 1 and one forwarded attribute,
    side by side on the same streams: 20 devices against 1 under the same
    load, where fan_out's servers, one after the other, met different ones.
    At 1,000 events/s only, as fan_out: at 10,000, 22 subscriptions of one
    subscriber lost events in every round."""
    per_event = side_by_side(run, args, [("Many", run.mensurex, 20), ("One", run.mensurex, 1),
                                         ("FwdAttr", run.forwarder, 1)], prefix="fanside", rates=(1000,))
    print(f"Side by side, {args.side_rounds} rounds of {args.count} events at 1,000/s: 20 devices against 1")
    for rate in (1000,):
        if not per_event["Many", rate]:
            continue
        many_to_one = sorted(m / o for m, o in zip(per_event["Many", rate], per_event["One", rate]))
        one_to_fwd = sorted(o / f for o, f in zip(per_event["One", rate], per_event["FwdAttr", rate]))
        print(f"  at {rate:,} events/s, server CPU per remote event (median): 20 devices "
              f"{statistics.median(per_event['Many', rate]):.1f} us, 1 device "
              f"{statistics.median(per_event['One', rate]):.1f} us, FwdAttr "
              f"{statistics.median(per_event['FwdAttr', rate]):.1f} us")
        print(f"    {'20 devices against 1 (goal <= 2x)':36} {statistics.median(many_to_one):6.2f}x  rounds "
              f"{', '.join(f'{r:.2f}' for r in many_to_one)}")
        print(f"    {'1 device against FwdAttr':36} {statistics.median(one_to_fwd):6.2f}x  rounds "
              f"{', '.join(f'{r:.2f}' for r in one_to_fwd)}")


def wait_served(names, timeout=300):
    deadline = time.monotonic() + timeout
    for name in names:
        proxy = tango.DeviceProxy(name)
        while True:
            try:
                proxy.ping()
                if proxy.state() == tango.DevState.ON:
                    break
            except tango.DevFailed:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError(f"{name} is not served again")
            time.sleep(0.1)


def restarts(run, args):
    names = device_names(args.run, "many", 200)
    process, started = run.mensurex(f"{args.run}_many", names)
    wait_served([names[0], names[-1]])
    threads = proc_status(process.pid, "Threads")
    print(f"200 forwarding devices: started in {started:.1f} s, {threads} threads, "
          f"{open_files(process.pid)} open files")
    admin = tango.DeviceProxy(f"dserver/Mensurex/{args.run}_many")
    rss = [proc_status(process.pid, "VmRSS")]
    began = time.monotonic()
    for _ in range(args.rounds):
        admin.RestartServer()
        time.sleep(0.5)
        wait_served([names[0], names[-1]])
        rss.append(proc_status(process.pid, "VmRSS"))
    took = time.monotonic() - began
    marks = sorted({0, 1, min(10, args.rounds), args.rounds // 2, args.rounds})
    print(f"  resident memory over {args.rounds} RestartServer rounds ({took:.0f} s): " +
          ", ".join(f"round {i}: {rss[i] / 1024:.1f} MB" for i in marks))
    growth = (rss[-1] - rss[1]) / rss[1] * 100
    print(f"  threads after the rounds {proc_status(process.pid, 'Threads')}, "
          f"open files {open_files(process.pid)}")
    print(f"  {'memory growth from round 1 to the last (goal within 10 %)':58} {growth:+6.1f} %  "
          f"{'met' if abs(growth) <= 10 else 'NOT MET'}")
    process.terminate()
    process.wait(60)


def many_devices(run, args):
    names = device_names(args.run, "huge", 1200)
    process, started = run.mensurex(f"{args.run}_huge", names, open_files_limit=1024)
    wait_served([names[0], names[-1]])
    failures = 0
    for name in names[::24]:
        try:
            tango.DeviceProxy(name).read_attribute("Value")
        except tango.DevFailed:
            failures += 1
    recorder = []
    sample = tango.DeviceProxy(names[-1])
    event_id = sample.subscribe_event("Value", tango.EventType.CHANGE_EVENT,
                                      lambda e: recorder.append(None if e.err else e.attr_value.value))
    tango.DeviceProxy(run.peer).PushChange(12.0)
    deadline = time.monotonic() + 10
    while 25.0 not in recorder and time.monotonic() < deadline:
        time.sleep(0.05)
    sample.unsubscribe_event(event_id)
    print(f"1,200 forwarding devices, open files limited to 1,024: started in {started:.1f} s, "
          f"{proc_status(process.pid, 'Threads')} threads, {open_files(process.pid)} open files, "
          f"{failures} of {len(names[::24])} reads failed, forwarded event "
          f"{'received' if 25.0 in recorder else 'NOT received'}")
    ok = failures == 0 and 25.0 in recorder and process.poll() is None
    print(f"  {'1,200 forwarding devices start and serve (goal)':58} {'met' if ok else 'NOT MET'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--parts", default="per-event,paired,fan-out,restarts,many-devices",
                        help="which of per-event, paired, fan-out, fan-out-side, restarts, many-devices to run")
    parser.add_argument("--side-rounds", type=int, default=5, help="rounds of the paired part")
    parser.add_argument("--other-build", help="a build directory whose Mensurex the paired part sets beside")
    parser.add_argument("--swap", action="store_true",
                        help="with --other-build, run the paired part again with the two builds swapped")
    args = parser.parse_args()
    run = Run(args)
    try:
        run.register(f"MensurexPeer/{args.run}_fanpeer", "MensurexPeer", [run.peer])
        run.start([PYTHON, str(PEER_SCRIPT), f"{args.run}_fanpeer"], f"{args.run}_fanpeer")
        print("Forwarded events at scale")
        parts = {"per-event": per_event, "paired": paired, "fan-out": fan_out, "fan-out-side": fan_out_side,
                 "restarts": restarts, "many-devices": many_devices}
        for part in args.parts.split(","):
            parts[part](run, args)
    finally:
        run.cleanup()


if __name__ == "__main__":
    main()
