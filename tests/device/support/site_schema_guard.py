"""The check that the suites leave the site's `tango` schema as they found it.

  python3 -m support.site_schema_guard take FILE     keeps every row of it
  python3 -m support.site_schema_guard compare FILE  fails, naming the rows,
                                                     if any row differs now

CTest runs `take` before the device suites and `compare` once they have all
ended (a fixture pair), so that it covers them also under ctest -j. Without
MariaDB (or without root) it exits with 77, which CTest shows as skipped,
unless MENSUREX_REQUIRE_DB is set.
"""

import json
import os
import sys
from pathlib import Path

from support.database import _unavailable_reason
from support.schema import SITE_SCHEMA, differences, digest, site_schema_rows

SKIPPED = 77


def main(argv):
    if len(argv) != 3 or argv[1] not in ("take", "compare"):
        print(__doc__, file=sys.stderr)
        return 2
    reason = _unavailable_reason()
    if reason is not None:
        print(f"the {SITE_SCHEMA} schema cannot be read: {reason}", file=sys.stderr)
        return 1 if os.environ.get("MENSUREX_REQUIRE_DB") else SKIPPED
    record, now = Path(argv[2]), site_schema_rows()
    if argv[1] == "take":
        record.parent.mkdir(parents=True, exist_ok=True)
        record.write_text(json.dumps(now))
        print(f"{SITE_SCHEMA}: {len(now)} tables, {sum(map(len, now.values()))} rows, digest {digest(now)}")
        return 0
    before = json.loads(record.read_text())
    changed = differences(before, now)
    print(f"{SITE_SCHEMA}: before {digest(before)}, after {digest(now)}")
    if changed:
        print(f"the suites changed the {SITE_SCHEMA} schema:\n  " + "\n  ".join(changed), file=sys.stderr)
        return 1
    record.unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
