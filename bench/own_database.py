#!/usr/bin/env python3
"""A Tango database of the benchmark's own: a DataBaseds on a MariaDB schema
made for it (the suites' tests/device/support), so that a benchmark leaves a
site's `tango` schema, and the sys/database/2 its Starter and Jive use, as it
found them. Prints the TANGO_HOST to use as its first line, serves until its
standard input closes, then stops DataBaseds and drops the schema."""

import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "device"))

from support.database import TangoDatabase  # noqa: E402


def main():
    with tempfile.TemporaryDirectory(prefix="mensurex-bench-db.") as workdir:
        database = TangoDatabase(workdir).start()
        try:
            print(database.tango_host, flush=True)
            sys.stdin.read()
        finally:
            database.stop()


if __name__ == "__main__":
    main()
