"""A relay of CORBA (GIOP over TCP) between a server's clients and the
server, which can lose chosen requests on the way: a server started with
`-ORBendPointPublish giop:tcp:127.0.0.1:<relay port>` is reached by every
client through it, while it listens on a port of its own.

A request is lost whole, as the link of a remote that went away in the
middle of it would lose it: the server never sees it, its client waits for
an answer until its own timeout.

The relay runs as a process of its own (RelayProcess): in the test's
process, a PyTango call that holds Python's lock while it waits for the
remote would keep the relay from carrying it. It writes what it counted to a
JSON file at every change.
"""

import argparse
import json
import os
import signal
import socket
import struct
import sys
import threading
import time
from pathlib import Path

GIOP_MAGIC = b"GIOP"
HEADER_SIZE = 12
REQUEST = 0


def _read_exactly(conn, size):
    data = bytearray()
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


class GiopRelay:
    """Listens on 127.0.0.1:`port` and relays each connection to
    127.0.0.1:`server_port`. lose(marker, count) loses the next `count`
    requests whose message holds every byte string of the tuple `marker`
    (0: only counts them); `on_count` is given counts() at every such
    request. freeze_at(marker) makes the relay a remote frozen from the
    first request that holds the marker on: that request and every later one
    are lost, as a process stopped (SIGSTOP) at that moment loses them, until
    thaw()."""

    def __init__(self, port, server_port, on_count=None):
        self.server_port = server_port
        self._on_count = on_count
        self._lock = threading.Lock()
        self._freeze_marker = None
        self._frozen = False
        self._frozen_lost = 0
        self._to_lose = {}
        self._seen = {}
        self._lost = {}
        self._connections = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(64)
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def lose(self, marker, count):
        with self._lock:
            self._to_lose[marker] = count
            self._seen.setdefault(marker, 0)
            self._lost.setdefault(marker, 0)

    def freeze_at(self, marker):
        with self._lock:
            self._freeze_marker = marker

    def thaw(self):
        with self._lock:
            self._frozen = False
            self._freeze_marker = None

    def close(self):
        self._closed = True
        self._listener.close()
        with self._lock:
            connections, self._connections = self._connections, []
        for conn in connections:
            try:
                conn.close()
            except OSError:
                pass

    def _accept(self):
        while not self._closed:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.server_port), timeout=5)
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            with self._lock:
                self._connections += [client, server]
            threading.Thread(target=self._requests, args=(client, server), daemon=True).start()
            threading.Thread(target=self._replies, args=(server, client), daemon=True).start()

    def _keep(self, message):
        """False when `message`, a request, is to be lost."""
        if message[7] != REQUEST:
            return True
        with self._lock:
            if self._frozen or (self._freeze_marker and all(part in message for part in self._freeze_marker)):
                self._frozen = True
                self._frozen_lost += 1
                if self._on_count is not None:
                    self._on_count(self.counts())
                return False
            for marker, left in self._to_lose.items():
                if all(part in message for part in marker):
                    self._seen[marker] += 1
                    keep = left <= 0
                    if not keep:
                        self._to_lose[marker] = left - 1
                        self._lost[marker] += 1
                    if self._on_count is not None:
                        self._on_count(self.counts())
                    return keep
        return True

    def counts(self):
        """{marker text: [seen, lost]}, and "frozen": [lost, lost] once
        frozen; under the lock."""
        counts = {b",".join(marker).decode(): [self._seen[marker], self._lost[marker]] for marker in self._seen}
        if self._frozen_lost:
            counts["frozen"] = [self._frozen_lost, self._frozen_lost]
        return counts

    def _requests(self, source, target):
        """Client to server, one GIOP message at a time."""
        try:
            while True:
                header = _read_exactly(source, HEADER_SIZE)
                if header is None or header[:4] != GIOP_MAGIC:
                    if header:
                        target.sendall(header)
                        self._pump(source, target)
                    return
                little_endian = header[6] & 1
                (size,) = struct.unpack("<I" if little_endian else ">I", header[8:12])
                body = _read_exactly(source, size)
                if body is None:
                    return
                message = header + body
                if self._keep(message):
                    target.sendall(message)
        except OSError:
            pass
        finally:
            self._shut(source, target)

    def _replies(self, source, target):
        try:
            self._pump(source, target)
        finally:
            self._shut(source, target)

    @staticmethod
    def _pump(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    return
                target.sendall(data)
        except OSError:
            pass

    @staticmethod
    def _shut(*conns):
        for conn in conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def _marker(text):
    return tuple(part.encode() for part in text.split(","))


class RelayProcess:
    """The relay in a process of its own: `lose` maps a marker (a tuple of
    byte strings) to the number of its requests to lose, `watch` lists
    markers only counted, `freeze_at` is a marker from whose first request
    on every request is lost (frozen_lost() counts them)."""

    def __init__(self, workdir, port, server_port, lose=None, watch=(), freeze_at=None):
        from support.processes import Process
        self.counts_path = Path(workdir) / f"giop-relay-{port}.json"
        argv = [sys.executable, str(Path(__file__)), "--port", str(port), "--server-port", str(server_port),
                "--counts", str(self.counts_path)]
        for marker, count in (lose or {}).items():
            argv += ["--lose", f"{b','.join(marker).decode()}={count}"]
        for marker in watch:
            argv += ["--lose", f"{b','.join(marker).decode()}=0"]
        if freeze_at:
            argv += ["--freeze-at", b",".join(freeze_at).decode()]
        self.process = Process(argv, Path(workdir) / f"giop-relay-{port}.log")
        self.process.wait_for_output("relaying", timeout=30)

    def _count(self, marker, index):
        try:
            counts = json.loads(self.counts_path.read_text())
        except (OSError, ValueError):
            return 0
        return counts.get(b",".join(marker).decode(), [0, 0])[index]

    def seen(self, marker):
        return self._count(marker, 0)

    def lost(self, marker):
        return self._count(marker, 1)

    def thaw(self):
        """Relays every request again (SIGUSR1 to the relay)."""
        os.kill(self.process.proc.pid, signal.SIGUSR1)

    def frozen_lost(self):
        """The requests lost since the relay froze (0: not frozen yet)."""
        try:
            counts = json.loads(self.counts_path.read_text())
        except (OSError, ValueError):
            return 0
        return counts.get("frozen", [0, 0])[0]

    def close(self):
        self.process.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--server-port", type=int, required=True)
    parser.add_argument("--counts", required=True)
    parser.add_argument("--lose", action="append", default=[], help="PART,PART=COUNT")
    parser.add_argument("--freeze-at", help="PART,PART: every request from the first that holds them on is lost")
    options = parser.parse_args()

    def write_counts(counts):
        staged = options.counts + ".new"
        with open(staged, "w") as out:
            json.dump(counts, out)
        os.replace(staged, options.counts)

    relay = GiopRelay(options.port, options.server_port, on_count=write_counts)
    for rule in options.lose:
        text, count = rule.rsplit("=", 1)
        relay.lose(_marker(text), int(count))
    if options.freeze_at:
        relay.freeze_at(_marker(options.freeze_at))
    signal.signal(signal.SIGUSR1, lambda *_: relay.thaw())
    with relay._lock:
        write_counts(relay.counts())
    print("relaying", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
