"""Fixtures for the end-to-end tests of the Mensurex device server.

Everything here runs real processes on loopback, on free ports: the built
Mensurex server, the peer (peer/MensurexPeer.py, a deterministic PyTango
remote), TangoTest, DataBaseds, and PyTango clients. Nothing of Tango is
mocked. The helpers behind the fixtures are in support/ (support/__init__.py
lists them); the suites import them from there.

  mensurex_executable  session: path of the server under test (environment
                       variable MENSUREX_SERVER, else build/Mensurex).
  start_peer           factory: start_peer(device="test/peer/N", port=None)
                       -> PeerServer, stopped at the end of the test.
  peer                 session: one shared PeerServer (device test/peer/shared).
                       Tests must not stop it or leave its state changed.
                       Suites that register the peer in their database
                       override it with a RegisteredPeer.
  start_tango_test     factory: start_tango_test(device=...) -> TangoTestServer.
  tango_test           session: one shared TangoTest (-nodb).
  start_mensurex       factory: start_mensurex(devices, instance=None,
                       db_path=None, nodb=False, port=None, env=None)
                       -> MensurexServer (env: extra environment), on a file
                       database written afresh (devices: {name: {property:
                       value or [items]}}), stopped at the end of the test.
  mensurex_factory     module-scoped twin of start_mensurex, for servers shared
                       by the tests of one module.
  db                   module: a TangoDatabase (DataBaseds on a MariaDB schema
                       of its own, dropped afterwards); skipped without
                       MariaDB unless MENSUREX_REQUIRE_DB is set.
"""

import os

import pytest

from support.database import running_database
from support.servers import REPO, MensurexServer, PeerServer, TangoTestServer


def _factory(executable, directory):
    started = []

    def start(devices, **options):
        server = MensurexServer(executable, devices, directory, **options)
        started.append(server)
        return server

    return start, started


@pytest.fixture(scope="session")
def mensurex_executable():
    path = os.environ.get("MENSUREX_SERVER") or str(REPO / "build" / "Mensurex")
    if not os.access(path, os.X_OK):
        pytest.fail(f"the Mensurex server is not built: {path}")
    return path


@pytest.fixture
def start_mensurex(mensurex_executable, tmp_path):
    start, started = _factory(mensurex_executable, tmp_path)
    yield start
    for server in started:
        server.kill()


@pytest.fixture(scope="module")
def mensurex_factory(mensurex_executable, tmp_path_factory):
    start, started = _factory(mensurex_executable, tmp_path_factory.mktemp("mensurex"))
    yield start
    for server in started:
        server.kill()


@pytest.fixture
def start_peer():
    started = []

    def start(device="test/peer/1", port=None):
        peer = PeerServer(device, port)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.kill()


@pytest.fixture(scope="session")
def peer():
    shared = PeerServer("test/peer/shared")
    yield shared
    shared.kill()


@pytest.fixture
def start_tango_test():
    started = []

    def start(device="test/tangotest/1", port=None):
        server = TangoTestServer(device, port)
        started.append(server)
        return server

    yield start
    for server in started:
        server.process.kill()


@pytest.fixture(scope="session")
def tango_test():
    shared = TangoTestServer("test/tangotest/shared")
    yield shared
    shared.process.kill()


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    with running_database(tmp_path_factory.mktemp("tango-db")) as database:
        yield database
