"""A file database sets the size of the polling thread pool through the admin
device's property polling_threads_pool_size, once the admin device itself is
declared in the file; the property's line alone is dropped by libtango."""

import os
import time

from support.servers import MensurexServer, one_attribute, write_file_database

DEVICES = 4


def polling_threads_added(executable, tmp_path, peer, extra_lines):
    """How many threads the server starts when every device's Value is polled."""
    name = peer.attribute_name("double_scalar")
    devices = {f"test/pool/{n}": one_attribute(name, "x+1", "x-1") for n in range(DEVICES)}
    instance = f"pool{os.getpid()}x{len(extra_lines)}"
    db = tmp_path / f"{instance}.db"
    write_file_database(db, instance, devices)
    with open(db, "a") as f:
        for line in extra_lines:
            f.write(line.replace("INSTANCE", instance) + "\n")
    server = MensurexServer(executable, devices, tmp_path, instance=instance, db_path=db)
    try:
        tasks = f"/proc/{server.process.proc.pid}/task"
        # The connections first: the server may start a thread for a new
        # one, which would count as a polling thread.
        proxies = [server.proxy(f"test/pool/{n}") for n in range(DEVICES)]
        for proxy in proxies:
            proxy.ping()
            proxy.read_attribute("Value")
        server.admin().ping()
        before = len(os.listdir(tasks))
        for proxy in proxies:
            proxy.poll_attribute("Value", 200)
        time.sleep(1)
        return len(os.listdir(tasks)) - before
    finally:
        assert server.stop() == 0


def test_pool_size_of_a_file_database(mensurex_executable, tmp_path, start_peer):
    peer = start_peer()
    pool_size = "dserver/Mensurex/INSTANCE->polling_threads_pool_size: 1"
    default = polling_threads_added(mensurex_executable, tmp_path, peer, [])
    line_alone = polling_threads_added(mensurex_executable, tmp_path, peer, [pool_size])
    declared = polling_threads_added(mensurex_executable, tmp_path, peer,
                                     ['Mensurex/INSTANCE/DEVICE/DServer: "dserver/Mensurex/INSTANCE"', pool_size])
    # By default each polled device has a thread of its own; a pool of one
    # thread serves them all.
    assert line_alone == default
    assert declared == default - (DEVICES - 1), (default, line_alone, declared)
