"""MariaDB schemas of the tests' own, and the digest that shows the site's
`tango` schema is left alone.

A DataBaseds started by a test runs on a schema made for it from the tango-db
package's SQL scripts, with a MariaDB account that may use that schema only;
the schema and the account are dropped again when the test is done. The
shared `tango` schema is a site's real control system (its Starter, Jive and
DataBaseds use it): the suites never write to it. A run that was killed
leaves its schema behind; the next run drops it, once nobody holds the lock
that marks a schema as in use.
"""

import fcntl
import hashlib
import json
import secrets
import subprocess
from pathlib import Path

MYSQL_SOCKET = "/run/mysqld/mysqld.sock"
TABLES_SQL = Path("/usr/share/tango-db/create_db_tables.sql")
PROCEDURES_SQL = Path("/usr/share/tango-db/stored_proc.sql")
SITE_SCHEMA = "tango"
# Every schema of ours starts with this: what the leftover clean-up may drop.
PREFIX = "mxtest_"
SCHEMA_LOCKS = Path("/tmp/mensurex-test-schemas")

# What DataBaseds expects to find in a schema of its own: the database
# device and its admin device (the tango-db package's set-up adds them).
_DATABASE_DEVICES = (
    "INSERT INTO device VALUES ('sys/database/2',NULL,'sys','database','2',0,'nada','nada',"
    "'DataBaseds/2',0,'DataBase','nada',NULL,NULL,'nada');"
    "INSERT INTO device VALUES ('dserver/DataBaseds/2',NULL,'dserver','DataBaseds','2',0,'nada',"
    "'nada','DataBaseds/2',0,'DServer','nada',NULL,NULL,'nada');")


def root_sql(sql, schema=None, timeout=120):
    """Runs SQL as MariaDB's root over the local socket; returns rows of strings."""
    argv = ["mysql", "--no-defaults", f"--socket={MYSQL_SOCKET}", "-N", "-B"]
    if schema:
        argv.append(schema)
    result = subprocess.run(argv, input=sql, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"mysql failed: {result.stderr.strip()}")
    return [line.split("\t") for line in result.stdout.splitlines()]


def _lock(name):
    """The lock that marks schema `name` as in use, or None when another
    process holds it."""
    SCHEMA_LOCKS.mkdir(mode=0o755, exist_ok=True)
    handle = open(SCHEMA_LOCKS / name, "w")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        handle.close()
        return None
    return handle


def _drop(name):
    root_sql(f"DROP DATABASE IF EXISTS {name}; DROP USER IF EXISTS '{name}'@'localhost';")


def drop_leftovers():
    """Drops the schemas (and accounts) of runs that ended without doing so."""
    rows = root_sql(f"SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE '{PREFIX}%'")
    for (name,) in rows:
        handle = _lock(name)
        if handle is None:
            continue
        try:
            _drop(name)
            (SCHEMA_LOCKS / name).unlink(missing_ok=True)
        finally:
            handle.close()


class OwnSchema:
    """A schema like a fresh `tango` one, with an account of the same name;
    dropped by close()."""

    def __init__(self, token):
        self.name = f"{PREFIX}{token}"
        self.password = secrets.token_hex(12)
        self._lock = None

    def create(self):
        drop_leftovers()
        self._lock = _lock(self.name)
        if self._lock is None:
            raise AssertionError(f"schema {self.name} is already in use")
        root_sql(f"CREATE DATABASE {self.name};"
                 f"CREATE USER '{self.name}'@'localhost' IDENTIFIED BY '{self.password}';"
                 f"GRANT ALL ON {self.name}.* TO '{self.name}'@'localhost';")
        root_sql(TABLES_SQL.read_text(), self.name)
        # The procedures name their tables with the schema, as tango.<table>.
        root_sql(PROCEDURES_SQL.read_text().replace(f"{SITE_SCHEMA}.", f"{self.name}."), self.name)
        root_sql(f"CALL {self.name}.init_history_ids(); CALL {self.name}.init_tac_tables();"
                 + _DATABASE_DEVICES, self.name)
        return self

    def sql(self, sql):
        return root_sql(sql, self.name)

    def env(self):
        """What DataBaseds (and TangoAccessControl) need to use this schema."""
        return {"MYSQL_USER": self.name, "MYSQL_PASSWORD": self.password, "MYSQL_HOST": "localhost",
                "MYSQL_DATABASE": self.name}

    def close(self):
        if self._lock is None:
            return
        try:
            _drop(self.name)
            (SCHEMA_LOCKS / self.name).unlink(missing_ok=True)
        finally:
            self._lock.close()
            self._lock = None


def site_schema_rows():
    """Every row of every table of the `tango` schema, as {table: sorted rows}
    ({} when there is no such schema)."""
    tables = [table for (table,) in root_sql(
        "SELECT table_name FROM information_schema.tables "
        f"WHERE table_schema = '{SITE_SCHEMA}' ORDER BY table_name")]
    rows = {}
    for table in tables:
        # Tab-separated rows of strings, sorted here: the order a table
        # returns its rows in is no part of its content.
        rows[table] = sorted("\t".join(row) for row in root_sql(f"SELECT * FROM `{table}`", SITE_SCHEMA))
    return rows


def digest(rows):
    return hashlib.sha256(json.dumps(rows, sort_keys=True).encode()).hexdigest()


def differences(before, after, shown=10):
    """Lines that tell how `after` differs from `before` (none when they are the same)."""
    lines = []
    for table in sorted(set(before) | set(after)):
        if table not in after:
            lines.append(f"table {table} was dropped")
            continue
        if table not in before:
            lines.append(f"table {table} was created")
        old, new = set(before.get(table, [])), set(after[table])
        gone, added = sorted(old - new), sorted(new - old)
        for sign, changed in (("-", gone), ("+", added)):
            for row in changed[:shown]:
                lines.append(f"{table} {sign} {row}")
            if len(changed) > shown:
                lines.append(f"{table} {sign} ... {len(changed) - shown} more")
        if not gone and not added and before.get(table, []) != after[table]:
            lines.append(f"{table}: the number of identical rows changed")
    return lines
