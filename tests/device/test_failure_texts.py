"""What the texts of a failure say happened: a database or a remote that
died refused the connection, it did not hang; one that hangs did not answer.
(The texts of a remote are in test_device_log.py and in the guard's unit
tests; this is the database the device reads its properties from.)"""

import re
import time

import tango

from support.database import running_database, run_token
from support.servers import one_attribute
from test_hostile_texts import connected_proxy


def test_a_database_that_died_is_told_as_refusing_not_as_silent(peer, mensurex_executable, tmp_path):
    with running_database(tmp_path) as db:
        token = run_token()
        instance = f"dbtexts{token}"
        name = f"test/dbtexts{token}/1"
        db.add_server(f"Mensurex/{instance}", "Mensurex", [name])
        db.client().put_device_property(name, {key: [value] for key, value in
                                               one_attribute(peer.attribute_name("double_scalar")).items()})
        process = db.start_server(mensurex_executable, instance, f"mensurex-{instance}.log")
        try:
            device = connected_proxy(db.device_url(name))
            assert device.state() == tango.DevState.ON, device.status()
            db.process.stop()
            prefix = ("Initialization error [MENSUREX_DATABASE_UNREACHABLE caught while reading the device "
                      f"properties from the Tango database: The Tango database {db.tango_host} ")
            # The connection the device kept is closed under it; then nothing
            # listens any more, or the library refuses at once to connect
            # again to what it could not reach. Neither is a silence.
            lost = r"lost the connection after \d+ ms: it was closed or reset during the call"
            refused = (r"refused the connection after \d+ ms: nothing listens at its address, or its host cannot "
                       r"be reached")
            not_asked = r"could not be asked: its call failed after \d+ ms \(limit 2000 ms\)"
            for told in (f"({lost}|{refused})", f"({refused}|{not_asked})"):
                device.Init()
                status = device.status()
                assert device.state() == tango.DevState.FAULT
                assert re.fullmatch(re.escape(prefix) + told + r" \(API_C\w+: .*\)\]", status), status
                time.sleep(1.2)
            assert process.alive()
        finally:
            process.stop()
