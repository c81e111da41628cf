"""Hosts of their own for the cross-host tests: Linux network namespaces on
one bridge.

Every host is a namespace with its own loopback and one veth link to a
bridge that lives in a namespace of its own, so nothing of the machine's own
network (its loopback, routes or interfaces) is touched, and interface names
stay inside the namespaces. A link is cut by taking its bridge port down:
packets to and from that host are dropped, nobody gets a reset, as when a
cable is pulled.

Each host also has a host name of its own (see Host.command). Namespace
names carry the creating process's id and a per-run token
(mxnt-PID-TOKEN-ROLE); a run removes everything it made, and also what a run
whose process is gone left behind.

The calling process can itself move to one of the hosts (enter()), so that
its Tango clients connect from there; Linux keeps the network namespace per
thread, and threads started afterwards inherit it.

Without the means (not root, no `ip`, namespaces refused) the suite is
skipped, unless MENSUREX_REQUIRE_NETNS is set: then it fails, so that CI
cannot pass by skipping.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import uuid

import pytest

PREFIX = "mxnt"
SUBNET = "10.77.0"
CLONE_NEWNET = 0x40000000


def _ip(*args, namespace=None, check=True):
    argv = ["ip"] + (["-n", namespace] if namespace else []) + list(args)
    result = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {result.stderr.strip()}")
    return result


def _namespaces():
    result = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, timeout=30)
    return [line.split()[0] for line in result.stdout.splitlines() if line.strip()]


def remove_leftovers():
    """Deletes the namespaces of earlier runs whose process no longer exists,
    with the servers such a run left running in them."""
    for name in _namespaces():
        parts = name.split("-")
        if len(parts) < 4 or parts[0] != PREFIX or not parts[1].isdigit():
            continue
        if not os.path.exists(f"/proc/{parts[1]}"):
            pids = _ip("netns", "pids", name, check=False).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            _ip("netns", "del", name, check=False)


def _unavailable_reason():
    if os.geteuid() != 0:
        return "network namespaces need root"
    if shutil.which("ip") is None:
        return "`ip` is not installed (package iproute2)"
    probe = f"{PREFIX}-{os.getpid()}-probe{uuid.uuid4().hex[:6]}-x"
    made = _ip("netns", "add", probe, check=False)
    if made.returncode != 0:
        return f"cannot make a network namespace: {made.stderr.strip()}"
    _ip("netns", "del", probe, check=False)
    return None


def require_netns():
    """Skips the caller (or fails it when MENSUREX_REQUIRE_NETNS is set)."""
    reason = _unavailable_reason()
    if reason is None:
        return
    if os.environ.get("MENSUREX_REQUIRE_NETNS"):
        pytest.fail(f"network namespaces required (MENSUREX_REQUIRE_NETNS) but {reason}")
    pytest.skip(reason)


_libc = ctypes.CDLL(None, use_errno=True)


def _setns(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            error = ctypes.get_errno()
            raise OSError(error, f"setns {path}: {os.strerror(error)}")
    finally:
        os.close(fd)


class Host:
    """One namespace with one address on the bridge."""

    def __init__(self, network, role, number):
        self.network = network
        self.role = role
        self.namespace = f"{network.name}-{role}"
        self.address = f"{SUBNET}.{number}"
        self.port = f"p{number}"   # its port on the bridge
        self.hostname = f"{PREFIX}-{role}"

    def command(self, argv):
        """argv run inside this host's namespace, under the host's own name.

        The name matters: omniORB reaches a server whose references carry
        the client's own host name through a Unix socket, which the shared
        file system would carry across any cut link."""
        return (["ip", "netns", "exec", self.namespace, "unshare", "--uts", "sh", "-c",
                 'hostname "$0" && exec "$@"', self.hostname] + list(argv))

    def cut(self):
        _ip("link", "set", self.port, "down", namespace=self.network.bridge_namespace)

    def restore(self):
        _ip("link", "set", self.port, "up", namespace=self.network.bridge_namespace)


class Network:
    """Hosts on one bridge; close() removes them all."""

    def __init__(self):
        self.name = f"{PREFIX}-{os.getpid()}-{uuid.uuid4().hex[:6]}"
        self.bridge_namespace = f"{self.name}-bridge"
        self.hosts = {}
        self._home = None
        remove_leftovers()
        _ip("netns", "add", self.bridge_namespace)
        _ip("link", "add", "br0", "type", "bridge", namespace=self.bridge_namespace)
        _ip("link", "set", "br0", "up", namespace=self.bridge_namespace)

    def add_host(self, role):
        host = Host(self, role, len(self.hosts) + 1)
        _ip("netns", "add", host.namespace)
        _ip("link", "set", "lo", "up", namespace=host.namespace)
        # Made inside the bridge's namespace, its other end moved straight
        # into the host's: no interface ever appears in the machine's own.
        _ip("link", "add", host.port, "type", "veth", "peer", "name", "eth0", "netns", host.namespace,
            namespace=self.bridge_namespace)
        _ip("link", "set", host.port, "master", "br0", namespace=self.bridge_namespace)
        _ip("link", "set", host.port, "up", namespace=self.bridge_namespace)
        _ip("addr", "add", f"{host.address}/24", "dev", "eth0", namespace=host.namespace)
        _ip("link", "set", "eth0", "up", namespace=host.namespace)
        self.hosts[role] = host
        return host

    def enter(self, host):
        """Moves the calling thread (and the threads it starts later) to `host`."""
        if self._home is None:
            self._home = os.open("/proc/self/ns/net", os.O_RDONLY)
        _setns(f"/run/netns/{host.namespace}")

    def leave(self):
        if self._home is not None:
            if _libc.setns(self._home, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back to the machine's namespace")
            os.close(self._home)
            self._home = None

    def close(self):
        self.leave()
        for host in self.hosts.values():
            _ip("netns", "del", host.namespace, check=False)
        _ip("netns", "del", self.bridge_namespace, check=False)
        self.hosts = {}
