"""A PyTango subscriber in a process of its own, so that a fault of the
client library (a SIGSEGV in its event threads) ends that process and is
seen, instead of taking the test down with it.

Run as `python3 -m support.subscriber_process [--attribute NAME] DEVICE_URL...`.
Each line it reads on standard input is a command:
  subscribe   subscribes to the change and archive events of the attribute
              (Value unless named) of every device, once more; prints "subscribed N" when done, N being
              the number of subscriptions it holds now
  quit        unsubscribes from all and exits with 0
It prints every event it receives as one JSON line: the subscription's
number (in the order made), the device, the kind, and either the whole error
stack or the value with its type, format, dimensions, quality and time.

SubscriberProcess is the test's side of it.
"""

import json
import subprocess
import sys
import threading
import time

from support.servers import DEVICE_TESTS, PYTHON


def _describe(number, device, event):
    import tango
    record = {"subscription": number, "device": device, "kind": str(event.event)}
    if event.err:
        record["errors"] = [{"reason": e.reason, "desc": e.desc, "origin": e.origin,
                             "severity": str(e.severity)} for e in event.errors]
        return record
    value = event.attr_value
    record.update(value=value.value, type=str(value.type), format=str(value.data_format),
                  dims=[value.dim_x, value.dim_y], quality=str(value.quality), time=value.time.totime())
    record["tango_double"] = value.type == tango.CmdArgType.DevDouble
    return record


def _serve(attribute, urls):
    import tango
    printing = threading.Lock()

    def emit(line):
        with printing:
            print(line, flush=True)

    proxies = [tango.DeviceProxy(url) for url in urls]
    subscriptions = []

    def subscribe_all():
        for proxy in proxies:
            for kind in (tango.EventType.CHANGE_EVENT, tango.EventType.ARCHIVE_EVENT):
                number = len(subscriptions)
                device = proxy.dev_name()

                def push(event, number=number, device=device):
                    emit(json.dumps(_describe(number, device, event)))

                subscriptions.append((proxy, proxy.subscribe_event(attribute, kind, push)))
        emit(f"subscribed {len(subscriptions)}")

    for line in sys.stdin:
        command = line.strip()
        if command == "subscribe":
            subscribe_all()
        elif command == "quit":
            for proxy, event_id in subscriptions:
                proxy.unsubscribe_event(event_id)
            return


class SubscriberProcess:
    """The subscriber process, run with `env` on `attribute` of the devices of `urls`."""

    def __init__(self, urls, env, attribute="Value"):
        self.proc = subprocess.Popen([PYTHON, "-m", "support.subscriber_process", "--attribute", attribute, *urls],
                                     cwd=DEVICE_TESTS,
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.events = []
        self.other_lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()

    def _collect(self):
        for line in self.proc.stdout:
            with self._changed:
                if line.startswith("{"):
                    self.events.append(json.loads(line))
                else:
                    self.other_lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for(self, condition, timeout=30.0):
        """True once condition(events) holds; False at the timeout or when the
        process has ended."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not condition(list(self.events)):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not self.alive():
                    return condition(list(self.events))
                self._changed.wait(min(remaining, 0.2))
            return True

    def subscribe(self, expected, timeout=60.0):
        """Subscribes once more; True once it holds `expected` subscriptions."""
        self.proc.stdin.write("subscribe\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        with self._changed:
            while f"subscribed {expected}" not in self.other_lines:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not self.alive():
                    return False
                self._changed.wait(min(remaining, 0.2))
            return True

    def alive(self):
        return self.proc.poll() is None

    def ends_within(self, seconds):
        """True when the process ends within `seconds`."""
        try:
            self.proc.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def quit(self, timeout=30.0):
        """Asks it to unsubscribe and exit; its exit status (negative: the signal that ended it)."""
        if self.alive():
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(5)
        return self.proc.returncode

    def output(self):
        with self._changed:
            return "\n".join(self.other_lines)


if __name__ == "__main__":
    ARGS = sys.argv[1:]
    if ARGS[:1] == ["--attribute"]:
        _serve(ARGS[1], ARGS[2:])
    else:
        _serve("Value", ARGS)
