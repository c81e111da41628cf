"""Console lines reach standard output whole, however many request threads
print at once."""

import re
import threading
import time

from support.servers import one_attribute

WRITE_LINE = re.compile(r"will writing -?(\d+(\.\d*)?|\.\d+)(e[+-]\d+)?")


def test_lines_of_eight_clients_writing_two_devices_are_well_formed(start_mensurex, peer):
    devices = {f"test/console/{n}": one_attribute(peer.attribute_name("double_scalar"), "x", "x*1000+0.5")
               for n in (1, 2)}
    server = start_mensurex(devices)
    start = server.process.line_count()
    stop = threading.Event()
    written = [0] * 8
    failures = []

    def client(index, name):
        proxy = server.proxy(name)
        value = index * 1000.0
        while not stop.is_set():
            try:
                proxy.write_attribute("Value", value)
                written[index] += 1
                value += 1.0
            except Exception as e:  # any failure is reported by the test
                failures.append(e)
                return

    names = list(devices)
    threads = [threading.Thread(target=client, args=(i, names[i % 2])) for i in range(8)]
    for t in threads:
        t.start()
    # Ten seconds: the unguarded lines of old came out garbled about once in
    # 4,000 (10 of 37,877 here).
    time.sleep(10)
    stop.set()
    for t in threads:
        t.join(30)

    assert failures == []
    total = sum(written)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and server.process.line_count() - start < total:
        time.sleep(0.1)
    lines = server.process.lines_since(start)
    malformed = [line for line in lines if not WRITE_LINE.fullmatch(line)]
    assert malformed == [], (len(malformed), total)
    assert len(lines) == total, total
