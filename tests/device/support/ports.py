"""Loopback ports for the servers of a test run."""

import fcntl
import random
import socket
from pathlib import Path

# Below the kernel's range for the local ports of outgoing connections
# (32768-60999 here): a port taken now and used seconds later (a remote
# started after Mensurex) was once taken meanwhile by one of the thousands
# of connections the suites beside it open.
PORTS_OUTSIDE_EPHEMERAL = range(20000, 32768)


# Ports handed out by this process, each held by a lock on a file of its
# own until the process ends: the suites that run beside each other choose
# at random from one range, and two of them once chose the same port before
# either server had bound it. The kernel drops the locks of a process that
# ends, so a killed run leaves nothing held.
PORT_LOCKS = Path("/tmp/mensurex-test-ports")
_held_ports = {}


def _reserve(port):
    PORT_LOCKS.mkdir(mode=0o755, exist_ok=True)
    handle = open(PORT_LOCKS / str(port), "w")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        handle.close()
        return False
    _held_ports[port] = handle
    return True


def free_port():
    """A loopback port that nobody listens on at the time of the call, from a
    range the kernel never gives to outgoing connections, and that no other
    test process is handed while this one runs."""
    for _ in range(400):
        port = random.choice(PORTS_OUTSIDE_EPHEMERAL)
        if port in _held_ports or not _reserve(port):
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise AssertionError("no free loopback port below the ephemeral range")
