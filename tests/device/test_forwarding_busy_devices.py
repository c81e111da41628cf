"""Forwarded events of devices that long requests hold: six devices read a
stream and write a second remote that is frozen, so that each write holds
its device for seconds, more of them than the server has forwarding
threads. On a real MariaDB-backed database, as forwarding needs; a server of
its own, so that what the frozen remote leaves behind touches no other
suite."""

import collections
import threading

import pytest
import tango

from support import reliability
from support.database import RegisteredPeer, run_token
from support.event_recorder import EventRecorder, without_repeats
from support.reliability import wait_until

CHANGE = tango.EventType.CHANGE_EVENT
TOKEN = run_token()
PEER_INSTANCE = f"busypeer_{TOKEN}"
FROZEN_INSTANCE = f"busyfrozen_{TOKEN}"
SERVER_INSTANCE = f"busytest_{TOKEN}"
PEER = f"test/busypeer_{TOKEN}/1"
FROZEN = f"test/busyfrozen_{TOKEN}/1"
BUSY = [f"test/busy_{TOKEN}/{i}" for i in range(6)]
FREE = f"test/busy_{TOKEN}/free"


def registered_peer(db, instance, device):
    db.add_server(f"MensurexPeer/{instance}", "MensurexPeer", [device])
    return RegisteredPeer(db, instance, device).start()


@pytest.fixture(scope="module")
def peer(db):
    try:
        shared = registered_peer(db, PEER_INSTANCE, PEER)
        yield shared
        shared.process.stop()
    finally:
        db.delete_server(f"MensurexPeer/{PEER_INSTANCE}")


@pytest.fixture(scope="module")
def frozen_peer(db):
    try:
        shared = registered_peer(db, FROZEN_INSTANCE, FROZEN)
        yield shared
        reliability.thaw(shared.process.proc.pid)
        shared.process.stop()
    finally:
        db.delete_server(f"MensurexPeer/{FROZEN_INSTANCE}")


@pytest.fixture(scope="module")
def server(db, peer, frozen_peer, mensurex_executable):
    names = BUSY + [FREE]
    db.add_server(f"Mensurex/{SERVER_INSTANCE}", "Mensurex", names)
    client = db.client()
    try:
        for name in names:
            written = f"{FROZEN}/double_scalar" if name in BUSY else f"{PEER}/pushed_scalar"
            client.put_device_property(name, {"AttributeName_read": f"{PEER}/pushed_scalar",
                                              "AttributeName_write": written, "Variable_name": "x",
                                              "Expression_read": "2*x+1", "Expression_write": "x",
                                              "Remote_timeout": "6000"})
        process = db.start_server(mensurex_executable, SERVER_INSTANCE, "mensurex-busy.log")
        yield process
        assert process.alive(), process.output()
        process.stop()
    finally:
        db.delete_server(f"Mensurex/{SERVER_INSTANCE}")


def test_devices_held_by_long_requests_get_every_event_in_order_and_hold_up_no_other(db, peer, frozen_peer,
                                                                                    server):
    stop = threading.Event()
    writes = collections.Counter()

    def write_slowly(name):
        proxy = db.device_proxy(name)
        proxy.set_timeout_millis(10000)
        while not stop.is_set():
            try:
                proxy.write_attribute("Value", 1.0)
            except tango.DevFailed:
                pass
            writes[name] += 1

    free = EventRecorder(db.device_proxy(FREE), "Value", CHANGE)
    busy = {name: EventRecorder(db.device_proxy(name), "Value", CHANGE) for name in BUSY}
    writers = [threading.Thread(target=write_slowly, args=(name,), daemon=True) for name in BUSY]
    try:
        for recorder in [free, *busy.values()]:
            assert recorder.wait_for(lambda events: len(events) >= 1)
            recorder.clear()
        for writer in writers:
            writer.start()
        assert wait_until(lambda: len(writes) == len(BUSY) and min(writes.values()) >= 1, timeout=10)
        reliability.freeze(frozen_peer.process.proc.pid)
        count = 100
        peer.proxy().PushBurst([count, 50])
        last = 2 * (count - 1) + 1
        assert free.wait_for_value(last, timeout=15), free.values()[-3:]
        stop.set()
        reliability.thaw(frozen_peer.process.proc.pid)
        for writer in writers:
            writer.join(timeout=20)
        # A reading taken while a device was busy overtook the events still
        # queued for it, and the catch-up rule dropped them as stale: 87 of
        # 100 were lost by each busy device.
        for name, recorder in busy.items():
            assert recorder.wait_for_value(last, timeout=30), name
            values = [e.value for e in without_repeats(recorder.events()) if e.error is None]
            assert values == [2 * i + 1 for i in range(count)], name
    finally:
        stop.set()
        reliability.thaw(frozen_peer.process.proc.pid)
        for recorder in [free, *busy.values()]:
            recorder.close()
