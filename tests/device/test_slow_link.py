"""Mensurex with its remote in another building: the remote's host behind a
link that delays every packet by 20 ms +- 5 ms each way and loses 2 % of
them each way (support/slow_link.py), the database, the Mensurex server and
the clients on hosts of their own as in test_cross_host.py, everything
started over that link. Under eight clients reading and writing, while the
remote streams events that Mensurex forwards, every answer comes within
Remote_timeout (a failure only as the documented MENSUREX_REMOTE_TIMEOUT),
every acknowledged write reaches the remote once, and every forwarded event
arrives, in order. A device of the shortest bound (300 ms) over the same link
meets timeouts of a remote that is alive: it refuses as documented, and
writes it reported as possibly applied are the only extra ones. The figures
of the run are printed."""

import collections
import re
import statistics
import time

import pytest
import tango

from support import netns, slow_link
from support.cross_host import DOMAIN, EVENTS_DEVICE, TIMEOUT_REASON, build_site
from support.database import require_database
from support.event_recorder import EventRecorder, without_repeats
from support.reliability import Load, Route, check_reads_plausible, check_write_accounting, wait_until

DELAY_MS, JITTER_MS, LOSS_PERCENT = 20, 5, 2
# The load devices keep the default bound, as a site would.
REMOTE_TIMEOUT_MS = 2000
# What the client's own measurement may add to the device's bound: its hop
# to the Mensurex host, its Python, and a machine that other suites share.
ANSWER_MARGIN_MS = 300
# The peer's burst: 600 events at 40 a second, 15 s under the load.
EVENTS, EVENT_RATE = 600, 40
# How long one client drives the device of the shortest bound (300 ms).
SHORT_BOUND_SECONDS = 10
CHANGE, ARCHIVE = tango.EventType.CHANGE_EVENT, tango.EventType.ARCHIVE_EVENT


@pytest.fixture(scope="module")
def site(mensurex_executable, tmp_path_factory):
    require_database()
    netns.require_netns()
    slow_link.require_slow_link()
    network = netns.Network()

    def lossy(host, workdir):
        return slow_link.SlowLink(host, workdir, DELAY_MS, JITTER_MS, LOSS_PERCENT)

    try:
        made = build_site(mensurex_executable, tmp_path_factory.mktemp("slow-link"), network, remote_link=lossy)
        try:
            yield made
        finally:
            made.close()
    finally:
        network.close()


def milliseconds(seconds):
    ordered = sorted(seconds)
    return {"count": len(ordered), "median": 1000 * statistics.median(ordered),
            "99th": 1000 * ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))], "max": 1000 * ordered[-1]}


def peer_round_trips(site, count=50):
    """Times of reads of the peer straight from the client host: the link's
    round trip, with Tango's own on top."""
    peer = site.peer.proxy()
    times = []
    for _ in range(count):
        sent = time.monotonic()
        peer.read_attribute("double_scalar")
        times.append(time.monotonic() - sent)
    return times


def check_in_order(events, count):
    """Problems with a forwarded stream that must hold 0, 1, ... count-1,
    each at the remote's time 1e9 + i/1000 (the peer's burst)."""
    kept = without_repeats(events)
    problems = [f"error event {e.error} ({e.description})" for e in kept if e.error is not None]
    values = [e.value for e in kept if e.error is None]
    times = [e.time for e in kept if e.error is None]
    backwards = sum(1 for a, b in zip(values, values[1:]) if b <= a)
    if backwards:
        problems.append(f"{backwards} values not above the one before")
    back_in_time = sum(1 for a, b in zip(times, times[1:]) if b < a)
    if back_in_time:
        problems.append(f"{back_in_time} times before the one before")
    missing = sorted(set(range(count)) - set(values))
    if missing:
        problems.append(f"{len(missing)} of {count} events never arrived, e.g. {missing[:5]}")
    return problems


def test_the_remote_is_a_slow_link_away(site):
    # A round trip crosses the link twice, each way at least DELAY - JITTER.
    times = peer_round_trips(site)
    assert min(times) * 1000 >= 2 * (DELAY_MS - JITTER_MS), milliseconds(times)


def answer_times(load):
    """{(operation, reason of the failure or None): [seconds, ...]}"""
    answers = collections.defaultdict(list)
    for client in load.clients:
        for operation, seconds, reason in client.answer_times:
            answers[operation, reason].append(seconds)
    return answers


def answer_rows(load, who):
    return [(f"{operation}s {'answered' if reason is None else 'refused'}, {who}", times)
            for (operation, reason), times in sorted(answer_times(load).items(), key=lambda item: str(item[0]))]


def check_answers(load, peer, remote_timeout_ms):
    """Problems with a load's answers and writes: anything but the
    documented refusal, an answer later than the bound, a write lost, applied
    twice or applied unannounced, a read of a value nobody wrote."""
    problems = list(load.unexpected())
    reasons = collections.Counter(f[3] for f in load.failures())
    if set(reasons) - {TIMEOUT_REASON}:
        problems.append(f"failures other than {TIMEOUT_REASON}: {reasons}")
    bound = (remote_timeout_ms + ANSWER_MARGIN_MS) / 1000
    late = sorted(s for times in answer_times(load).values() for s in times if s > bound)
    if late:
        problems.append(f"{len(late)} answers after {bound} s: {late[-5:]}")
    return problems + check_write_accounting(load, peer) + check_reads_plausible(load)


def print_figures(site, capsys, title, rows, notes):
    """Prints a table of answer times (and keeps it beside the logs)."""
    lines = [f"{title}: the remote {DELAY_MS} ms +- {JITTER_MS} ms away with {LOSS_PERCENT} % loss, each way",
             f"{'':44} {'answers':>8} {'median':>8} {'99th':>8} {'max':>8}  (ms)"]
    for name, seconds in rows:
        m = milliseconds(seconds)
        lines.append(f"{name:44} {m['count']:8d} {m['median']:8.1f} {m['99th']:8.1f} {m['max']:8.1f}")
    table = "\n".join(lines + notes) + "\n"
    with open(site.workdir / "figures.txt", "a") as kept:
        kept.write(table)
    with capsys.disabled():
        print(f"\n{table}")


def load_notes(load, peer):
    reasons = collections.Counter(f[3] for f in load.failures())
    # The kinds of failure, their figures (times, values) left out.
    kinds = collections.Counter(re.sub(r"\d+(?:\.\d+)*", "N", d) for c in load.clients for d in c.descriptions)
    return [f"failures: {dict(reasons) or 'none'}"] + [f"  {n} x {kind}" for kind, n in kinds.most_common(6)] + [
            f"writes: {sum(len(c.acked) for c in load.clients)} acknowledged, "
            f"{sum(len(c.may_apply) for c in load.clients)} reported as possibly applied, "
            f"{len(peer.write_log())} applied by the remote"]


def subscribe(device, timeout=30):
    """Recorders of Value's change and archive events. A device whose
    subscription to its remote's events failed over the link makes it again
    after a back-off (1, 2, then 4 s); until then it has none to offer, and
    Tango refuses the subscription, as for an unpolled attribute. Returns
    the recorders and the number of refusals before."""
    deadline = time.monotonic() + timeout
    refusals = 0
    while True:
        recorders = []
        try:
            for kind in (CHANGE, ARCHIVE):
                recorders.append(EventRecorder(device, "Value", kind))
            return recorders, refusals
        except tango.DevFailed as failure:
            refusals += 1
            for recorder in recorders:
                recorder.close()
            if time.monotonic() > deadline:
                pytest.fail(f"{EVENTS_DEVICE} forwards no events {timeout} s after it started (its "
                            f"subscription to the remote's never made?): "
                            f"{failure.args[0].reason}: {failure.args[0].desc}")
            time.sleep(0.5)


def test_answers_writes_and_events_over_a_slow_lossy_link(site, capsys):
    link = site.links[0]
    packets_before = link.packets()
    round_trips = peer_round_trips(site)
    site.peer.proxy().ResetLog()
    recorders, refusals = subscribe(site.proxy(EVENTS_DEVICE))
    # The peer's own events, subscribed from the client host over the same
    # link: whether a change missing from Value's stream reached a client of
    # the remote.
    direct = EventRecorder(site.peer.proxy(), "pushed_scalar", CHANGE)
    try:
        # The reading of the subscription, then only the burst.
        for recorder in recorders:
            assert recorder.wait_for(lambda events: len(events) >= 1, timeout=30), recorder.events()
        with Load(site, clients=8, routes=site.routes) as load:
            assert load.wait_for_requests(20, timeout=30), "no steady load"
            for recorder in recorders + [direct]:
                recorder.clear()
            site.peer.proxy().PushBurst([EVENTS, EVENT_RATE])
            assert wait_until(lambda: not site.peer.proxy().BurstRunning(), timeout=EVENTS / EVENT_RATE + 30)
            for recorder in recorders:
                recorder.wait_for_value(float(EVENTS - 1), timeout=30)
            assert load.wait_for_requests(20, timeout=30), "the load stopped"
        direct.wait_for_value(float(EVENTS - 1), timeout=10)
        streams = {kind: recorder.events() for kind, recorder in zip(("change", "archive"), recorders)}
        direct_events = direct.events()
    finally:
        for recorder in recorders + [direct]:
            recorder.close()
    packets = {way: tuple(a - b for a, b in zip(link.packets()[way], packets_before[way])) for way in ("in", "out")}

    notes = load_notes(load, site.peer)
    notes.append(f"Value's events taken after {refusals} refused subscriptions (0.5 s apart)")
    for kind, events in streams.items():
        kept = without_repeats(events)
        notes.append(f"{kind} events: {sum(1 for e in kept if e.error is None)} of {EVENTS} delivered, "
                     f"{len(events) - len(kept)} repeats, {sum(1 for e in kept if e.error)} errors")
    direct_values = {e.value for e in direct_events if e.error is None}
    missing_from_both = sorted(set(range(EVENTS)) - {e.value for e in streams["change"]} - direct_values)
    notes.append(f"the peer's own change events, to a client of it: {len(direct_values & set(range(EVENTS)))} "
                 f"of {EVENTS}, {sum(1 for e in direct_events if e.error)} errors; missing from both streams: "
                 f"{len(missing_from_both)} {missing_from_both[:5]}")
    notes += [f"packets {way}: {seen} through the link, {dropped} lost ({100 * dropped / seen:.2f} %)"
              for way, (seen, dropped) in packets.items()]
    rows = [("link round trip (client reads the peer)", round_trips)]
    rows += answer_rows(load, "8 clients on 2 devices")
    print_figures(site, capsys, f"Remote_timeout {REMOTE_TIMEOUT_MS} ms", rows, notes)

    assert check_answers(load, site.peer, REMOTE_TIMEOUT_MS) == []
    for kind, events in streams.items():
        assert check_in_order(events, EVENTS) == [], kind
    # The link did lose packets, both ways, at about the rate asked for.
    for way, (seen, dropped) in packets.items():
        assert LOSS_PERCENT / 4 <= 100 * dropped / seen <= 2 * LOSS_PERCENT, (way, seen, dropped)
    assert site.mensurex.alive()
    for route in site.routes:
        assert site.proxy(route.device).state() == tango.DevState.ON


def test_the_shortest_bound_over_a_slow_lossy_link(site, capsys):
    # 300 ms, a third of it for each library call: a packet the link lost
    # costs TCP a retransmission of at least 200 ms, so some requests time
    # out although the remote is alive, and a timed-out write may still
    # arrive. One client, so that no answer waits behind another's request.
    route = Route(f"{DOMAIN}/t300", "double_scalar", "x", "x", written=float, shown=float)
    site.peer.proxy().write_attribute("double_scalar", 0.0)
    site.peer.proxy().ResetLog()
    with Load(site, clients=1, routes=[route], first=101) as load:
        time.sleep(SHORT_BOUND_SECONDS)
        assert recovered(load.clients[0]), "the device did not answer again after its last refusal"
    rows = answer_rows(load, "1 client")
    print_figures(site, capsys, "Remote_timeout 300 ms", rows, load_notes(load, site.peer))
    assert check_answers(load, site.peer, 300) == []
    assert site.mensurex.alive()


def recovered(client):
    """True once `client` has had a write and a read answered after its last
    failure (a refusal lasts one back-off)."""

    def answered_since_last_failure():
        last = client.failures[-1][1] if client.failures else 0.0
        return bool(client.acked and client.reads) and client.acked[-1][0] > last and client.reads[-1][0] > last

    return wait_until(answered_since_last_failure, timeout=20)
