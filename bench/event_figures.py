#!/usr/bin/python3
"""The figures of a forwarded event stream, on a MariaDB-backed Tango database
of the run's own (tests/device/support: the site's `tango` schema is left
alone):

- mixed: a remote attribute (the PyTango peer's pushed_scalar) changing at
  --rate changes per second for --seconds, forwarded by a Mensurex device
  whose Value is also polled every 300 ms, with a subscriber to Value's
  change events and one to its archive events: how many events went back in
  time, how many came twice, how many of the remote's changes never came.
- restarts: the remote (the peer, registered in the database) killed
  (SIGKILL) and started again --restarts times, each time --outage seconds
  down, while a client makes it change every 10 ms; a subscriber to a
  Mensurex device's Value and one to a device of the library's forwarded
  attribute (BenchForward, bench/forward_server.cpp) on the same remote
  attribute: how long after the remote answers again each one's events come
  back (the gap beyond the outage), and, during the first outage, whether a
  subscription made while the remote is down succeeds (error events, then
  values once it is back).

    event_figures.py [--part mixed|restarts|all] [--build-dir DIR]
                     [--seconds 60] [--rate 2600] [--restarts 10] [--outage 3]
                     [--recovery-limit 20]

A figure, not a test: it prints what it saw and exits non-zero only when the
run itself failed (a process that did not start). Everything it registered or
started is removed or stopped on exit."""

import argparse
import os
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "device"))

import tango  # noqa: E402

from support.database import RegisteredPeer, TangoDatabase, run_token  # noqa: E402
from support.event_recorder import EventRecorder  # noqa: E402
from support.processes import READY_LINE, Process  # noqa: E402
from support.ports import free_port  # noqa: E402

CHANGE = tango.EventType.CHANGE_EVENT
ARCHIVE = tango.EventType.ARCHIVE_EVENT


def conversion(raw):
    return {"AttributeName_read": [raw], "AttributeName_write": [raw], "Variable_name": ["x"],
            "Expression_read": ["2*x+1"], "Expression_write": ["(x-1)/2"]}


class ArrivalRecorder(EventRecorder):
    """An EventRecorder that also keeps each event's arrival (monotonic)."""

    def _push(self, event):
        arrived = time.monotonic()
        super()._push(event)
        with self._changed:
            self._events[-1].arrived = arrived


class Site:
    """The run's database and the servers it registered and started."""

    def __init__(self, workdir, build_dir):
        self.workdir = Path(workdir)
        self.build_dir = Path(build_dir)
        self.token = run_token()
        self.db = TangoDatabase(workdir).start()
        self.client = self.db.client()
        self.servers = []
        self.processes = []

    def register(self, server, device_class, devices):
        self.db.add_server(server, device_class, devices)
        self.servers.append(server)

    def peer(self, name):
        instance = f"{name}_{self.token}"
        device = f"bench/{instance}/1"
        self.register(f"MensurexPeer/{instance}", "MensurexPeer", [device])
        peer = RegisteredPeer(self.db, instance, device).start()
        self.processes.append(peer)
        return peer

    def start(self, executable, instance, log_name):
        process = Process([str(self.build_dir / executable), instance, "-ORBendPoint",
                           f"giop:tcp:127.0.0.1:{free_port()}"], self.workdir / log_name, env=self.db.server_env())
        self.processes.append(process)
        process.wait_for_output(READY_LINE, timeout=60)
        return process

    def mensurex(self, name, devices):
        """`devices`: {device: (remote attribute, extra device properties, Value's attribute properties)}."""
        instance = f"{name}_{self.token}"
        self.register(f"Mensurex/{instance}", "Mensurex", list(devices))
        for device, (raw, properties, value_properties) in devices.items():
            self.client.put_device_property(device, {**conversion(raw), **properties})
            if value_properties:
                self.client.put_device_attribute_property(device, {"Value": value_properties})
        return self.start("Mensurex", instance, f"mensurex-{name}.log")

    def forwarder(self, name, device, raw):
        instance = f"{name}_{self.token}"
        self.register(f"BenchForward/{instance}", "BenchForward", [device])
        self.client.put_device_attribute_property(device, {"Value": {"__root_att": [raw]}})
        return self.start("BenchForward", instance, f"forward-{name}.log")

    def close(self):
        for process in reversed(self.processes):
            try:
                process.stop()
            except Exception as failure:  # a clean-up goes on
                print(f"event_figures: stopping a process: {failure}", file=sys.stderr)
        for server in self.servers:
            try:
                self.db.delete_server(server)
            except AssertionError as failure:
                print(f"event_figures: {failure}", file=sys.stderr)
        self.db.stop()


def wait_until(condition, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return condition()


def stream_figures(events):
    """Figures of one subscriber's stream: the events after the reading the
    subscription began with (and the client library's repeats of it, which it
    delivers again at a gap in its counters)."""
    readings = [e for e in events if e.error is None]
    leading = 0
    while leading < len(readings) and (readings[leading].value, readings[leading].time) == \
            (readings[0].value, readings[0].time):
        leading += 1
    stream = readings[leading - 1:] if leading else readings
    backwards = sum(after.time < before.time for before, after in zip(stream, stream[1:]))
    repeated = sum(after.time == before.time for before, after in zip(stream, stream[1:]))
    return {"events": len(events), "errors": sum(e.error is not None for e in events),
            "first reading repeated": leading - 1 if leading else 0,
            "backwards": backwards, "repeated": repeated, "values": {e.value for e in stream}}


def mixed(site, args):
    peer = site.peer("mixpeer")
    device = f"bench/mix_{site.token}/both"
    site.mensurex("mix", {device: (f"{peer.device}/pushed_scalar", {"polled_attr": ["value", "300"]},
                                   {"abs_change": ["1"], "archive_abs_change": ["1"]})})
    proxy = site.db.device_proxy(device)
    remote = peer.proxy()
    count = int(args.rate * args.seconds)
    last = 2 * (count - 1) + 1
    recorders = {"change": EventRecorder(proxy, "Value", CHANGE), "archive": EventRecorder(proxy, "Value", ARCHIVE)}
    try:
        for recorder in recorders.values():
            if not recorder.wait_for(lambda events: len(events) >= 1, timeout=30):
                raise RuntimeError("no first event")
        # The burst's times follow the remote's reading the subscription began with.
        first_time = remote.read_attribute("pushed_scalar").time.totime() + 1.0
        started = time.monotonic()
        remote.PushBurst([count, args.rate, first_time])
        wait_until(lambda: not remote.BurstRunning(), args.seconds * 3 + 60, interval=0.5)
        pushed_in = time.monotonic() - started
        for recorder in recorders.values():
            recorder.wait_for_value(last, timeout=60)
        time.sleep(1.0)  # anything late, repeated or back in time after the last change
        expected = {2 * i + 1 for i in range(count)}
        print(f"mixed stream: {count:,} changes pushed in {pushed_in:.1f} s ({count / pushed_in:,.0f}/s asked "
              f"{args.rate:,.0f}/s), Value polled every 300 ms, load average {os.getloadavg()[0]:.1f}")
        print("| subscriber | events | errors | backwards | repeated | changes missing | first reading again |")
        print("|---|---|---|---|---|---|---|")
        for kind, recorder in recorders.items():
            figures = stream_figures(recorder.events())
            missing = len(expected - figures["values"])
            print(f"| {kind} | {figures['events']:,} | {figures['errors']} | {figures['backwards']} | "
                  f"{figures['repeated']} | {missing:,} | {figures['first reading repeated']} |")
    finally:
        for recorder in recorders.values():
            recorder.close()


class Pusher(threading.Thread):
    """Makes the remote change every 10 ms (PushChange), and keeps the time
    of every push that the remote acknowledged."""

    def __init__(self, db, device):
        super().__init__(daemon=True)
        self.db, self.device = db, device
        self.stop_asked = threading.Event()
        self.lock = threading.Lock()
        self.acknowledged = []

    def run(self):
        proxy = self.db.device_proxy(self.device, timeout_ms=500)
        value = 0.0
        while not self.stop_asked.is_set():
            value += 1.0
            try:
                proxy.PushChange(value)
                with self.lock:
                    self.acknowledged.append(time.monotonic())
            except tango.DevFailed:
                time.sleep(0.05)
            time.sleep(0.01)

    def first_after(self, moment):
        with self.lock:
            return next((t for t in self.acknowledged if t > moment), None)


def first_value_after(recorder, moment):
    return next((e.arrived for e in recorder.events() if e.error is None and e.arrived > moment), None)


def restarts(site, args):
    peer = site.peer("rspeer")
    raw = f"{peer.device}/pushed_scalar"
    mensurex = f"bench/rs_{site.token}/forward"
    forwarded = f"bench/rsfwd_{site.token}/1"
    site.mensurex("rs", {mensurex: (raw, {}, {})})
    site.forwarder("rsfwd", forwarded, raw)
    pusher = Pusher(site.db, peer.device)
    pusher.start()
    subscribers = {"Mensurex": ArrivalRecorder(site.db.device_proxy(mensurex), "Value", CHANGE),
                   "FwdAttr": ArrivalRecorder(site.db.device_proxy(forwarded), "Value", CHANGE)}
    late = {}
    gaps = {name: [] for name in subscribers}
    try:
        for recorder in subscribers.values():
            if not recorder.wait_for(lambda events: sum(e.error is None for e in events) >= 10, timeout=30):
                raise RuntimeError("no events before the first restart")
        for round_ in range(args.restarts):
            peer.process.proc.kill()
            peer.process.stop()
            down = time.monotonic()
            if round_ == 0:
                # Subscriptions made while the remote is down.
                time.sleep(1.5)
                for name, device in (("Mensurex", mensurex), ("FwdAttr", forwarded)):
                    try:
                        late[name] = ArrivalRecorder(site.db.device_proxy(device), "Value", CHANGE)
                    except tango.DevFailed as failure:
                        late[name] = failure.args[0].reason
            time.sleep(max(0.0, args.outage - (time.monotonic() - down)))
            peer.start()
            wait_until(lambda: pusher.first_after(down) is not None, 30)
            back = pusher.first_after(down)
            for name, recorder in subscribers.items():
                wait_until(lambda: first_value_after(recorder, back) is not None, args.recovery_limit)
                arrived = first_value_after(recorder, back)
                gaps[name].append(None if arrived is None else arrived - back)
            time.sleep(2.0)
        print(f"restarts: {args.restarts} kills (SIGKILL) of the remote, each {args.outage:.0f} s down, "
              f"a change every 10 ms, load average {os.getloadavg()[0]:.1f}")
        print("| subscriber | events back after the remote answered: median | longest | rounds not back "
              f"within {args.recovery_limit:.0f} s | each round (s) |")
        print("|---|---|---|---|---|")
        for name, values in gaps.items():
            seen = [g for g in values if g is not None]
            each = ", ".join("-" if g is None else f"{g:.2f}" for g in values)
            median = f"{statistics.median(seen):.2f} s" if seen else "-"
            longest = f"{max(seen):.2f} s" if seen else "-"
            print(f"| {name} | {median} | {longest} | {len(values) - len(seen)} | {each} |")
        for name, recorder in late.items():
            if isinstance(recorder, str):
                print(f"subscription to {name} made while the remote was down: refused ({recorder})")
                continue
            events = recorder.events()
            errors = [e.error for e in events if e.error is not None]
            values = [e for e in events if e.error is None]
            first_error = next((i for i, e in enumerate(events) if e.error is not None), None)
            first_value = next((i for i, e in enumerate(events) if e.error is None), None)
            print(f"subscription to {name} made while the remote was down: made; {len(errors)} error events "
                  f"({', '.join(sorted(set(errors))) or 'none'}), then {len(values)} values"
                  f"{'' if first_error is None or first_value is None or first_error < first_value else ' (a value first)'}")
    finally:
        pusher.stop_asked.set()
        for recorder in list(subscribers.values()) + [r for r in late.values() if not isinstance(r, str)]:
            recorder.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--part", choices=("mixed", "restarts", "all"), default="all")
    parser.add_argument("--build-dir", default=str(REPO / "build"))
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rate", type=float, default=2600.0)
    parser.add_argument("--restarts", type=int, default=10)
    parser.add_argument("--outage", type=float, default=3.0)
    parser.add_argument("--recovery-limit", type=float, default=20.0,
                        help="seconds a subscriber is given to get its events back after an outage")
    args = parser.parse_args()
    print(f"event_figures.py {' '.join(sys.argv[1:])} on {time.strftime('%d %B %Y %H:%M UTC', time.gmtime())}")
    with tempfile.TemporaryDirectory(prefix="mensurex-event-figures.") as workdir:
        site = Site(workdir, args.build_dir)
        try:
            if args.part in ("mixed", "all"):
                mixed(site, args)
            if args.part in ("restarts", "all"):
                restarts(site, args)
        finally:
            site.close()


if __name__ == "__main__":
    main()
