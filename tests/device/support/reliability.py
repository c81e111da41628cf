"""Load and fault scenarios against real processes, shared by the bounded
tests (test_load.py, test_init_cycles.py, test_bad_config.py) and by the soak
run (scripts/soak).

A scenario drives Mensurex devices from several client threads at once and
records every request: what was written and acknowledged, what was read, and
every failure with its time and Tango reason. The checks then compare those
records with what the peer says it received.
"""

import collections
import math
import os
import signal
import threading
import time

import tango

from support.servers import one_attribute

# What a client request may take at most; far above a healthy round trip, so
# that a server that stops answering shows up as a timeout, not as a hang.
CLIENT_TIMEOUT_MS = 3000


def resident_kib(pid):
    """Resident memory of a process, in KiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"process {pid} has no VmRSS")


def reason_of(failure):
    errors = getattr(failure, "args", ())
    if errors and hasattr(errors[0], "reason"):
        return errors[0].reason
    return type(failure).__name__


def description_of(failure):
    errors = getattr(failure, "args", ())
    if errors and hasattr(errors[0], "desc"):
        return errors[0].desc
    return str(failure)


# What the description of a timed-out write says: the remote may apply it
# later, so the peer may count it although the client saw a failure.
MAY_STILL_APPLY = "the remote may still apply it"


class Route:
    """One Mensurex device and the peer attribute behind it, with the
    conversions its two expressions perform.

    `written(v)` is what the peer must receive when a client writes v;
    `shown(raw)` is what a client must read when the peer holds raw.
    """

    def __init__(self, device, attribute, write_expression, read_expression, written, shown):
        self.device = device
        self.attribute = attribute
        self.write_expression = write_expression
        self.read_expression = read_expression
        self.written = written
        self.shown = shown

    def properties(self, peer):
        return one_attribute(peer.attribute_name(self.attribute), self.read_expression, self.write_expression)


# Two devices on two attributes of different types, so that requests to
# different devices of one server run side by side (Tango serialises only the
# requests to one device). The read expression undoes the write expression,
# so every value a client reads must be a value some client wrote.
ROUTES = [
    Route("test/load/double", "double_scalar", "2*x+1", "(x-1)/2",
          written=lambda v: 2 * v + 1, shown=lambda raw: (raw - 1) / 2),
    Route("test/load/long", "long_scalar", "3*x-7", "(x+7)/3",
          written=lambda v: math.trunc(3 * v - 7), shown=lambda raw: (raw + 7) / 3),
]


def load_devices(peer):
    return {route.device: route.properties(peer) for route in ROUTES}


class Client(threading.Thread):
    """Writes then reads "Value" in a loop until stopped.

    Client i writes i * 1000000 + n at its n-th write, so every value that
    reaches the peer names the client and the write that sent it. Integer
    values keep the long route's conversion exact.
    """

    def __init__(self, index, route, proxy_factory):
        super().__init__(daemon=True, name=f"client-{index}")
        self.index = index
        self.route = route
        self.proxy = proxy_factory(route.device)
        self.proxy.set_timeout_millis(CLIENT_TIMEOUT_MS)
        self._stop_event = threading.Event()
        self.acked = []        # (time acknowledged, value written)
        self.attempted = []    # every value sent, acknowledged or not
        self.reads = []        # (time, value read)
        self.failures = []     # (time sent, time failed, operation, reason)
        self.descriptions = []  # the description of each failure, in the same order
        self.may_apply = []    # values whose write failed saying the remote may still apply it
        self.answer_times = []  # (operation, seconds from sending to the answer, reason of a failure or None)
        self.unexpected = []   # anything else that went wrong in the thread

    def stop(self):
        self._stop_event.set()

    def run(self):
        n = 0
        while not self._stop_event.is_set():
            n += 1
            value = float(self.index * 1000000 + n)
            self._request("write", lambda: self.proxy.write_attribute("Value", value), value)
            self._request("read", lambda: self.proxy.read_attribute("Value").value)

    def _request(self, operation, call, value=None):
        sent = time.monotonic()
        if value is not None:
            self.attempted.append(value)
        try:
            result = call()
        except tango.DevFailed as failure:
            failed = time.monotonic()
            self.answer_times.append((operation, failed - sent, reason_of(failure)))
            self.failures.append((sent, failed, operation, reason_of(failure)))
            self.descriptions.append(description_of(failure))
            if value is not None and MAY_STILL_APPLY in description_of(failure):
                self.may_apply.append(value)
            return
        except Exception as failure:  # noqa: BLE001 - a test must see every kind
            self.unexpected.append(f"{operation}: {failure!r}")
            return
        done = time.monotonic()
        self.answer_times.append((operation, done - sent, None))
        if value is not None:
            self.acked.append((done, value))
        else:
            self.reads.append((done, result))


class Load:
    """`clients` client threads spread evenly over the routes, numbered from
    `first`: loads that follow each other on one peer number their clients
    apart, so that a late write of an earlier load (one the remote applied
    after its client was told it may) is never taken for one of a later load."""

    def __init__(self, server, clients=8, routes=ROUTES, first=1):
        self.routes = routes
        self.clients = [Client(first + i, routes[i % len(routes)], server.proxy) for i in range(clients)]

    def __enter__(self):
        for client in self.clients:
            client.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        for client in self.clients:
            client.stop()
        for client in self.clients:
            client.join(CLIENT_TIMEOUT_MS / 1000 * 3)
        hung = [c.name for c in self.clients if c.is_alive()]
        assert not hung, f"clients still blocked after stop: {hung}"

    def requests(self):
        return sum(len(c.acked) + len(c.reads) for c in self.clients)

    def failures(self):
        return [f for c in self.clients for f in c.failures]

    def unexpected(self):
        return [u for c in self.clients for u in c.unexpected]

    def wait_for_requests(self, count, timeout=20.0):
        """Waits until every client has completed `count` more requests."""
        start = [len(c.acked) + len(c.reads) for c in self.clients]
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(len(c.acked) + len(c.reads) - s >= count for c, s in zip(self.clients, start)):
                return True
            time.sleep(0.05)
        return False


def received_by_attribute(peer):
    """The peer's write log, as {attribute: Counter of values}."""
    received = collections.defaultdict(collections.Counter)
    for line in peer.write_log():
        attribute, value = line.split(" ", 1)
        received[attribute][float(value)] += 1
    return received


def check_writes_arrived(load, peer, since=None):
    """Every acknowledged write (after `since`, when given) arrived exactly once,
    as its converted value, and nothing else arrived except writes whose
    client saw a failure (which may or may not have reached the peer).
    Returns a list of problems, empty when all is well."""
    problems = []
    received = received_by_attribute(peer)
    for route in load.routes:
        clients = [c for c in load.clients if c.route is route]
        acked = collections.Counter(route.written(v) for c in clients for t, v in c.acked
                                    if since is None or t > since)
        unacked = {route.written(v) for c in clients for v in c.attempted} - set(acked)
        got = received.get(route.attribute, collections.Counter())
        missing = acked - got
        if missing:
            problems.append(f"{route.device}: {sum(missing.values())} acknowledged writes never "
                            f"reached {route.attribute}, e.g. {list(missing)[:5]}")
        extra = got - acked
        foreign = [v for v in extra if v not in unacked or extra[v] > 1]
        if foreign:
            problems.append(f"{route.device}: {route.attribute} received values no client sent "
                            f"(or twice): {foreign[:5]}")
        if since is None and extra:
            problems.append(f"{route.device}: {sum(extra.values())} writes arrived that no client "
                            f"saw acknowledged: {list(extra)[:5]}")
    return problems


def _may_apply(loads, route):
    return collections.Counter(route.written(v) for load in loads for c in load.clients if c.route is route
                               for v in c.may_apply)


def check_write_accounting(load, peer, earlier=()):
    """The accounting of writes across an outage that the remote may have
    survived with requests still queued: every acknowledged write arrived
    exactly once, and anything else that arrived is a write whose client was
    told that the remote may still apply it, at most once each. Such a write
    may also come from an `earlier` load on the same peer: the remote
    applies it when it gets it, seconds later after a cut link is restored.
    Returns a list of problems, empty when all is well."""
    problems = []
    received = received_by_attribute(peer)
    for route in load.routes:
        clients = [c for c in load.clients if c.route is route]
        acked = collections.Counter(route.written(v) for c in clients for _, v in c.acked)
        may_apply = _may_apply([load, *earlier], route)
        got = received.get(route.attribute, collections.Counter())
        missing = acked - got
        if missing:
            problems.append(f"{route.device}: {sum(missing.values())} acknowledged writes never "
                            f"reached {route.attribute}, e.g. {list(missing)[:5]}")
        unexplained = (got - acked) - may_apply
        if unexplained:
            problems.append(f"{route.device}: {sum(unexplained.values())} writes arrived that were neither "
                            f"acknowledged nor reported as possibly applied: {list(unexplained)[:5]}")
    return problems


def check_reads_plausible(load, earlier=()):
    """Every value read is what the read expression makes of a value some
    client of the same device sent (or of the peer's initial zero, or of a
    write of an `earlier` load that the remote applied late)."""
    problems = []
    for route in load.routes:
        clients = [c for c in load.clients if c.route is route]
        possible = {float(v) for c in clients for v in c.attempted} | {route.shown(0.0)}
        possible |= {float(v) for e in earlier for c in e.clients if c.route is route for v in c.may_apply}
        odd = [v for c in clients for _, v in c.reads if v not in possible]
        if odd:
            problems.append(f"{route.device}: read values that no client wrote: {odd[:5]}")
    return problems


def wait_until(condition, timeout=15.0, interval=0.1):
    """True once condition() holds within timeout seconds. A Tango error
    counts as not yet: a device or peer that is restarting refuses calls."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if condition():
                return True
        except tango.DevFailed:
            pass
        time.sleep(interval)
    return False


def built_with_address_sanitizer(executable):
    """Resident memory means little under AddressSanitizer, which keeps freed
    blocks in quarantine: memory checks of such a build rely on LeakSanitizer
    or are skipped."""
    with open(executable, "rb") as binary:
        return b"__asan_init" in binary.read()


def _all_threads_stopped(pid):
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                # The state follows the command name, which is in parentheses.
                if stat.read().rsplit(")", 1)[1].split()[0] not in ("T", "t"):
                    return False
    except FileNotFoundError:
        return False
    return True


def freeze(pid):
    """Stops the process `pid` with SIGSTOP and returns once every thread of
    it has stopped: kill() returns before that, and on a loaded machine a
    thread may still answer a request in between."""
    os.kill(pid, signal.SIGSTOP)
    if not wait_until(lambda: _all_threads_stopped(pid), timeout=10, interval=0.01):
        raise AssertionError(f"process {pid} did not stop")


def thaw(pid):
    os.kill(pid, signal.SIGCONT)
