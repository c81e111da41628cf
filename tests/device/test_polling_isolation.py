"""A device whose remote hangs does not stop the polling, nor the events, of
the other devices of the same server: each has a polling thread of its own."""

import time

import tango

from support import reliability
from support.event_recorder import EventRecorder
from support.servers import one_attribute


def test_frozen_remote_does_not_stop_the_polling_of_the_other_devices(start_mensurex, start_peer):
    frozen = start_peer("test/peer/frozen")
    healthy = start_peer("test/peer/healthy")
    devices = {"test/isolation/frozen": one_attribute(frozen.attribute_name("double_scalar"), "2*x+1")}
    for n in (1, 2, 3):
        devices[f"test/isolation/healthy{n}"] = one_attribute(healthy.attribute_name("double_scalar"), f"x+{n}")
    server = start_mensurex(devices)
    proxies = {name: server.proxy(name) for name in devices}
    for proxy in proxies.values():
        proxy.poll_attribute("Value", 100)
    siblings = [proxies[f"test/isolation/healthy{n}"] for n in (1, 2, 3)]
    recorder = EventRecorder(siblings[0], "Value", tango.EventType.PERIODIC_EVENT)
    for proxy in siblings:
        proxy.set_source(tango.DevSource.CACHE)

    reliability.freeze(frozen.process.proc.pid)
    try:
        time.sleep(1)
        recorder.clear()
        failures, reads = [], 0
        deadline = time.monotonic() + 6
        step = 0
        while time.monotonic() < deadline:
            step += 1
            healthy.proxy().write_attribute("double_scalar", float(step))
            time.sleep(0.3)  # three polls
            for n, proxy in enumerate(siblings, start=1):
                reads += 1
                try:
                    assert proxy.read_attribute("Value").value == step + n
                except (tango.DevFailed, AssertionError) as e:
                    failures.append(e)
        assert failures == [], f"{len(failures)} of {reads} cache reads failed or were stale"
        assert len(recorder.events()) >= 4
        assert all(e.error is None for e in recorder.events())
    finally:
        reliability.thaw(frozen.process.proc.pid)
        recorder.close()
