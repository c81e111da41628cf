"""A slow and lossy link for one host of the cross-host tests (netns.py), as
between two buildings or two sites.

This kernel has no netem, so the delay is made in user space: the host's
port leaves the network's bridge for a bridge of its own with a tap A, which
a VDE hub (vde_switch) serves; wirefilter carries every frame between that
hub and a tap B on the network's bridge, each way after the delay given
(`-d DELAY+JITTER`, uniform, frames kept in order). Loss is nftables in the
host's namespace: each packet in and out of its eth0 is dropped with the
probability given (`numgen random`), and counted, so that a test can show
that the link lost what it should. Everything lives in the bridge's and the
host's namespaces; the machine's own network is not touched.

Without vde_switch, wirefilter or nft the caller is skipped, unless
MENSUREX_REQUIRE_NETNS is set: then it fails, as netns.require_netns does.
"""

import json
import os
import shutil
import signal
import subprocess
import time

import pytest

TOOLS = {"vde_switch": "vde-switch", "wirefilter": "vde-wirefilter", "nft": "nftables"}
TABLE = "mensurex_loss"


def require_slow_link():
    missing = [f"`{tool}` (package {package})" for tool, package in TOOLS.items() if shutil.which(tool) is None]
    if not missing:
        return
    reason = f"a slow link needs {', '.join(missing)}"
    if os.environ.get("MENSUREX_REQUIRE_NETNS"):
        pytest.fail(f"network namespaces required (MENSUREX_REQUIRE_NETNS) but {reason}")
    pytest.skip(reason)


def _run(argv, stdin=None):
    result = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {result.stderr.strip()}")
    return result.stdout


def _loss_rules(percent):
    # numgen gives 0..99, so `< percent` drops that many packets in a hundred.
    drop = f"numgen random mod 100 < {percent} counter drop"
    return (f"table inet {TABLE} {{\n"
            f"  chain inbound {{ type filter hook input priority 0; policy accept;\n"
            f"    iifname \"eth0\" counter {drop}\n  }}\n"
            f"  chain outbound {{ type filter hook output priority 0; policy accept;\n"
            f"    oifname \"eth0\" counter {drop}\n  }}\n"
            f"}}\n")


class SlowLink:
    """The link of `host` delayed by delay_ms ± jitter_ms each way and losing
    loss_percent of its packets each way; close() stops what it started."""

    def __init__(self, host, directory, delay_ms, jitter_ms, loss_percent):
        self.host = host
        self.directory = directory
        self.delay_ms, self.jitter_ms, self.loss_percent = delay_ms, jitter_ms, loss_percent
        self.bridge_namespace = host.network.bridge_namespace
        self.tap_a, self.tap_b, self.bridge = f"{host.port}a", f"{host.port}b", f"br{host.port}"
        self._pids = []
        self._logs = []
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _ip(self, *args):
        _run(["ip", "-n", self.bridge_namespace, *args])

    def _in_bridge_namespace(self, argv):
        return ["ip", "netns", "exec", self.bridge_namespace, *argv]

    def _start(self):
        for tap in (self.tap_a, self.tap_b):
            self._ip("tuntap", "add", "dev", tap, "mode", "tap")
        self._ip("link", "add", self.bridge, "type", "bridge")
        self._ip("link", "set", self.host.port, "nomaster")
        for port, bridge in ((self.host.port, self.bridge), (self.tap_a, self.bridge), (self.tap_b, "br0")):
            self._ip("link", "set", port, "master", bridge)
        for link in (self.bridge, self.tap_a, self.tap_b):
            self._ip("link", "set", link, "up")
        switch = self.directory / f"vde-{self.host.role}"
        pidfile = self.directory / f"vde-{self.host.role}.pid"
        with open(self.directory / f"vde-switch-{self.host.role}.log", "wb") as log:
            subprocess.run(self._in_bridge_namespace(["vde_switch", "--daemon", "--hub", "--tap", self.tap_a,
                                                      "--sock", str(switch), "--pidfile", str(pidfile)]),
                           stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=30, check=True)
        self._pids.append(self._read_pid(pidfile))
        # wirefilter reads commands from its standard input and ends at its
        # end: the pipe stays open until close(). Through `dpipe` it damaged
        # frames, so it plugs into the hub and the tap itself.
        log = open(self.directory / f"wirefilter-{self.host.role}.log", "wb")
        self._logs.append(log)
        self._wirefilter = subprocess.Popen(
            self._in_bridge_namespace(["wirefilter", "-v", f"{switch}:tap://{self.tap_b}",
                                       "-d", f"{self.delay_ms}+{self.jitter_ms}U"]),
            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self._pids.append(self._wirefilter.pid)
        _run(["ip", "netns", "exec", self.host.namespace, "nft", "-f", "-"], stdin=_loss_rules(self.loss_percent))

    @staticmethod
    def _read_pid(pidfile):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                return int(pidfile.read_text().split()[0])
            except (FileNotFoundError, IndexError, ValueError):
                time.sleep(0.05)
        raise RuntimeError(f"vde_switch wrote no pid to {pidfile}")

    def packets(self):
        """{"in": (seen, dropped), "out": (seen, dropped)}: the packets of the
        host's eth0 each way, and how many of them the link lost."""
        listing = json.loads(_run(["ip", "netns", "exec", self.host.namespace, "nft", "-j", "list", "table",
                                   "inet", TABLE]))
        counted = {}
        for item in listing["nftables"]:
            rule = item.get("rule")
            if not rule:
                continue
            counters = [e["counter"]["packets"] for e in rule["expr"] if "counter" in e]
            counted["in" if rule["chain"] == "inbound" else "out"] = tuple(counters)
        return counted

    def close(self):
        """Puts the host back on the network's bridge, whole and fast, then
        stops the hub and the filter: the servers on the host still reach
        the database as they shut down."""
        for command in (("link", "set", self.host.port, "nomaster"), ("link", "set", self.host.port, "master", "br0")):
            subprocess.run(["ip", "-n", self.bridge_namespace, *command], capture_output=True, timeout=30)
        subprocess.run(["ip", "netns", "exec", self.host.namespace, "nft", "delete", "table", "inet", TABLE],
                       capture_output=True, timeout=30)
        if getattr(self, "_wirefilter", None) is not None and self._wirefilter.stdin:
            self._wirefilter.stdin.close()
        for pid in self._pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if getattr(self, "_wirefilter", None) is not None:
            try:
                self._wirefilter.wait(10)
            except subprocess.TimeoutExpired:
                self._wirefilter.kill()
                self._wirefilter.wait(10)
        for log in self._logs:
            log.close()
        self._pids = []
        self._logs = []
        for command in (("link", "del", self.bridge), ("tuntap", "del", "dev", self.tap_a, "mode", "tap"),
                        ("tuntap", "del", "dev", self.tap_b, "mode", "tap")):
            subprocess.run(["ip", "-n", self.bridge_namespace, *command], capture_output=True, timeout=30)
