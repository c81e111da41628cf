"""Clients of one Mensurex device whose requests overlap: their remote round
trips run side by side (the peer, serving its reads, or its paced writes,
side by side too, counts how many requests it had in progress at once):
reads of all clients, and the writes of different clients (processes) while
the remote answers well within the bound; the writes of one client reach the
remote one at a time, in the order the device took them. Each client still gets only
what the device gave when it served one request after the other: a reading
of a value the remote held, its own writes applied in its order, and nothing
mixed of two configurations across an Init."""

import subprocess
import threading
import time

import pytest
import tango

from support.database import peer_served, run_token
from support.reliability import reason_of
from support.servers import PYTHON, PeerServer, nodb_env, one_attribute

CLIENTS = 4
PACE_SECONDS = 0.2


@pytest.fixture
def concurrent_peer():
    peer = PeerServer("test/peer/concurrent", options=("--concurrent",))
    yield peer
    peer.kill()


def in_threads(count, work):
    """Runs work(i) on `count` threads at once; the exceptions they raised."""
    failures = []
    start = threading.Barrier(count)

    def run(i):
        try:
            start.wait()
            work(i)
        except Exception as failure:  # noqa: BLE001 - reported by the test
            failures.append(failure)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return failures


def test_round_trips_of_several_clients_overlap(start_mensurex, concurrent_peer):
    peer = concurrent_peer.proxy()
    raw = concurrent_peer.attribute_name("paced_scalar")
    server = start_mensurex({"test/conc/paced": one_attribute(raw, "2*x+1", "(x-1)/2")})
    clients = [server.proxy("test/conc/paced") for _ in range(CLIENTS)]
    peer.write_attribute("paced_scalar", 5.0)
    peer.SetPace(PACE_SECONDS)
    peer.ResetLog()

    read = []
    assert in_threads(CLIENTS, lambda i: read.append(clients[i].read_attribute("Value").value)) == []
    assert read == [11.0] * CLIENTS
    assert peer.MostAtOnce("read") >= 2

    # One client writes while the others read: a device that served one
    # request after the other never had a read and a write at the remote.
    peer.ResetLog()

    def write_or_read(i):
        if i == 0:
            clients[i].write_attribute("Value", 7.0)
        else:
            clients[i].read_attribute("Value")

    assert in_threads(CLIENTS, write_or_read) == []
    assert peer.MostAtOnce("any") >= 2
    assert concurrent_peer.write_log() == ["paced_scalar 3.0"]
    assert server.process.alive


# A client process of its own (Tango tells a device which process a write
# comes from, not which thread): it connects, says "ready", waits for a line
# on its input, then writes each value of its command line in turn.
WRITER = """
import sys, tango
proxy = tango.DeviceProxy(sys.argv[1])
proxy.set_timeout_millis(10000)
proxy.ping()
print("ready", flush=True)
sys.stdin.readline()
for value in sys.argv[2:]:
    proxy.write_attribute("Value", float(value))
"""


def write_from_processes(device_url, values_by_writer):
    """Each list of values written in turn by a process of its own, all
    processes starting together; their failures, as they printed them."""
    writers = [subprocess.Popen([PYTHON, "-c", WRITER, device_url, *map(str, values)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=nodb_env())
               for values in values_by_writer]
    failures = []
    try:
        for writer in writers:
            line = writer.stdout.readline()
            if line.strip() != "ready":
                failures.append(f"a writer did not start: {line!r}")
        for writer in writers:
            writer.stdin.write("go\n")
            writer.stdin.flush()
        for writer in writers:
            _, errors = writer.communicate(timeout=60)
            if writer.returncode != 0:
                failures.append([line.strip() for line in errors.splitlines() if "desc =" in line] or errors)
    finally:
        for writer in writers:
            if writer.poll() is None:
                writer.kill()
                writer.wait()
    return failures


def raw_values(peer_server):
    return [float(line.split()[1]) for line in peer_server.write_log()]


def odd_set_point(writer, n):
    # Odd integers: with the write expression (x-1)/2 the raw value is exact.
    return 2 * (1000 * (writer + 1) + n) + 1


def each_writers_values(received, writers):
    """The set-points (2*raw+1) that reached the peer, by writer, in order."""
    by_writer = {writer: [] for writer in range(writers)}
    for raw_value in received:
        by_writer[int(2 * raw_value + 1) // 2000 - 1].append(int(2 * raw_value + 1))
    return by_writer


@pytest.fixture
def writes_peer():
    peer = PeerServer("test/peer/writes", options=("--concurrent-writes",))
    yield peer
    peer.kill()


@pytest.fixture
def paced_device(start_mensurex, writes_peer):
    """A device on the peer's paced_scalar (writes side by side at the peer),
    whose first write has been measured."""

    # Remote_timeout 9 s: a remote call of the device is bounded by a third
    # of it, which a paced write of 1 s on a loaded machine keeps well within.
    def make(remote_timeout_ms=9000):
        # Write-only: nothing but these writes asks the peer, whose
        # requests wait for its monitor while its writes have let go of it
        # (a read waiting there beside them was seen to time out).
        properties = {"AttributeName_write": writes_peer.attribute_name("paced_scalar"), "Variable_name": "x",
                      "Expression_read": "2*x+1", "Expression_write": "(x-1)/2",
                      "Remote_timeout": str(remote_timeout_ms)}
        server = start_mensurex({"test/conc/writes": properties})
        server.proxy("test/conc/writes").write_attribute("Value", 1.0)
        url = f"tango://127.0.0.1:{server.port}/test/conc/writes#dbase=no"
        return server, url

    return make


def test_writes_of_different_clients_reach_the_remote_side_by_side(paced_device, writes_peer):
    """Writes of 4 processes overlap at the remote, each process's values
    arriving in its order, none lost, none twice."""
    server, url = paced_device()
    peer = writes_peer.proxy()
    peer.SetPace(0.2)
    peer.ResetLog()
    writes_each = 3
    values = [[odd_set_point(w, n) for n in range(writes_each)] for w in range(CLIENTS)]
    assert write_from_processes(url, values) == []
    assert peer.MostAtOnce("write") >= 2
    assert each_writers_values(raw_values(writes_peer), CLIENTS) == dict(enumerate(values))
    assert server.process.alive


def test_writes_of_one_client_reach_the_remote_one_at_a_time_in_its_order(paced_device, writes_peer):
    """Threads of one process are one client to Tango: while its first
    write is at the remote, the two it sends next wait in the device, and
    reach the remote one at a time in the order the device took them."""
    server, _ = paced_device()
    peer = writes_peer.proxy()
    peer.SetPace(1.0)
    peer.ResetLog()
    clients = [server.proxy("test/conc/writes", timeout_ms=10000) for _ in range(3)]

    def write(i):
        # 0.3 s apart: each write is in the device before the next is sent,
        # and the last before the first has left the remote.
        time.sleep(0.3 * i)
        clients[i].write_attribute("Value", float(odd_set_point(0, i)))

    assert in_threads(3, write) == []
    assert raw_values(writes_peer) == [(odd_set_point(0, i) - 1) / 2 for i in range(3)]
    assert peer.MostAtOnce("write") == 1
    assert server.process.alive


def test_writes_of_a_slow_remote_go_one_at_a_time(paced_device, writes_peer):
    """A remote whose writes take more than a quarter of the bound of a
    remote call (a third of Remote_timeout: 1 s here) gets the writes of
    different clients one at a time: side by side at a remote that
    serialises them, each would wait there on its own bound. Here they are
    all answered, and one at a time."""
    server, url = paced_device(remote_timeout_ms=3000)
    peer = writes_peer.proxy()
    peer.SetPace(0.4)
    server.proxy("test/conc/writes").write_attribute("Value", 3.0)  # measured slow
    peer.ResetLog()
    values = [[odd_set_point(w, 0)] for w in range(3)]
    assert write_from_processes(url, values) == []
    assert peer.MostAtOnce("write") == 1
    assert sorted(int(2 * raw + 1) for raw in raw_values(writes_peer)) == [v[0] for v in values]
    assert server.process.alive


def test_concurrent_reads_and_writes_give_serialised_results(start_mensurex, start_peer):
    """Writers each write their own rising set-points while readers read:
    every reading is the read expression of a value some client wrote, and
    each writer's values reach the remote in its order. The peer serves its
    requests one at a time here (a peer serving reads side by side resets
    one read's value while another builds its reply), and the device's
    requests wait for it together."""
    serial_peer = start_peer("test/peer/serial")
    peer = serial_peer.proxy()
    raw = serial_peer.attribute_name("paced_scalar")
    server = start_mensurex({"test/conc/mixed": one_attribute(raw, "2*x+1", "(x-1)/2")})
    peer.write_attribute("paced_scalar", 0.0)
    peer.SetPace(0.002)
    peer.ResetLog()
    writes_each = 60
    readings = {}

    def set_point(writer, i):
        # Odd integers: (x-1)/2 is exact, and 2*raw+1 gives x back.
        return float(2 * (1000 * (writer + 1) + i) + 1)

    def work(i):
        proxy = server.proxy("test/conc/mixed")
        if i < CLIENTS:
            for n in range(writes_each):
                proxy.write_attribute("Value", set_point(i, n))
        else:
            seen = readings.setdefault(i, [])
            for _ in range(writes_each):
                seen.append(proxy.read_attribute("Value").value)

    assert in_threads(2 * CLIENTS, work) == []
    written = {set_point(w, n) for w in range(CLIENTS) for n in range(writes_each)}
    read = [value for values in readings.values() for value in values]
    assert set(read) - written - {1.0} == set()
    received = [float(line.split()[1]) for line in serial_peer.write_log()]
    assert len(received) == CLIENTS * writes_each
    for writer in range(CLIENTS):
        own = [2 * raw_value + 1 for raw_value in received if (2 * raw_value + 1) // 2000 == writer + 1]
        assert own == [set_point(writer, n) for n in range(writes_each)], f"writer {writer}"
    assert server.process.alive


TOKEN = run_token()
PEER_INSTANCE = f"concpeer_{TOKEN}"
SERVER_INSTANCE = f"conctest_{TOKEN}"
PEER = f"test/concpeer_{TOKEN}/1"
DEVICE = f"test/conc_{TOKEN}/flip"

# Two configurations of one device; a reading made with one's remote
# attribute and the other's expression (300 or 10) is a mixed one.
PACED = {"AttributeName_read": f"{PEER}/paced_scalar", "Expression_read": "x*10"}  # 3 -> 30
PLAIN = {"AttributeName_read": f"{PEER}/double_scalar", "Expression_read": "x*100"}  # 1 -> 100


@pytest.fixture
def registered_peer(db):
    # One request at a time: the reads of the device wait for the peer
    # together, each in its round trip when an Init comes.
    with peer_served(db, PEER_INSTANCE, PEER) as peer:
        yield peer


def test_an_init_amid_overlapping_reads_gives_no_mixed_reading(db, registered_peer, mensurex_executable):
    remote = registered_peer.proxy()
    remote.write_attribute("paced_scalar", 3.0)
    remote.write_attribute("double_scalar", 1.0)
    remote.SetPace(0.03)
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", [DEVICE])
    client = db.client()
    client.put_device_property(DEVICE, dict(PACED, AttributeName_write=f"{PEER}/double_scalar",
                                            Variable_name="x", Expression_write="x"))
    process = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-conc.log")
    try:
        stop = threading.Event()
        readings, failures = [], []

        def read(_):
            proxy = db.device_proxy(DEVICE)
            while not stop.is_set():
                try:
                    readings.append(proxy.read_attribute("Value").value)
                except tango.DevFailed as failure:
                    failures.append(f"{reason_of(failure)}: {failure.args[0].desc}")

        readers = [threading.Thread(target=read, args=(i,)) for i in range(CLIENTS)]
        for reader in readers:
            reader.start()
        device = db.device_proxy(DEVICE, timeout_ms=10000)
        try:
            for round_number in range(30):
                client.put_device_property(DEVICE, PLAIN if round_number % 2 == 0 else PACED)
                device.Init()
                time.sleep(0.05)
        finally:
            stop.set()
            for reader in readers:
                reader.join()
        assert set(readings) - {30.0, 100.0} == set()
        assert {30.0, 100.0} <= set(readings)
        assert failures == []
        assert device.state() == tango.DevState.ON
        assert process.alive()
    finally:
        process.stop()
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")
