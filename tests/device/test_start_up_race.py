"""Requests during start-up, with big properties: libtango frees its
start-up cache of the database on the main thread while the devices already
answer requests; an Init that read its properties through that cache aborted
the server (a double free, most starts). scripts/start-race starts a server
under Init requests; three starts here (it runs 20 when asked), each of which
must end with exit 0 after SIGTERM."""

import os
import subprocess

from support.database import require_database
from support.servers import REPO


def test_requests_during_start_up_never_crash_the_server(mensurex_executable):
    require_database()
    result = subprocess.run([str(REPO / "scripts" / "start-race"), "--runs", "3", "--server", mensurex_executable],
                            capture_output=True, text=True, timeout=300, env={**os.environ})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 of 3 runs failed" in result.stdout
