"""Re-initialisation: each Init releases the previous run and starts afresh."""

import tango

from support.ports import free_port
from support.reliability import built_with_address_sanitizer
from support.servers import one_attribute


def resident_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def leaks_of_our_own(output):
    """LeakSanitizer's reports whose allocation stack passes through our code."""
    reports = output.split("leak of ")[1:]
    return [r for r in reports if "Mensurex_ns::" in r or "mensurex::" in r]


def test_init_cycles_release_everything(start_mensurex, peer, mensurex_executable):
    raw = peer.attribute_name("double_scalar")
    dead = f"tango://127.0.0.1:{free_port()}/test/none/1/double_scalar#dbase=no"
    asan = built_with_address_sanitizer(mensurex_executable)
    # Under AddressSanitizer the resident size grows with the sanitizer's own
    # bookkeeping (measured: about 160 bytes per Init, while the same cycles
    # leave a plain build exactly flat), so there LeakSanitizer judges
    # instead: nothing allocated through our code may be left at exit.
    env = {"ASAN_OPTIONS": "detect_leaks=1:quarantine_size_mb=0"} if asan else None
    server = start_mensurex(env=env, devices={
        "test/reinit/good": one_attribute(raw, "2*x+1", "(x-1)/2"),
        "test/reinit/broken": {"AttributeName_read": raw, "AttributeName_write": dead, "Variable_name": "x",
                               "Expression_read": "x", "Expression_write": "x"},
    })
    good = server.proxy("test/reinit/good")
    broken = server.proxy("test/reinit/broken")

    def cycles(count):
        for i in range(count):
            good.Init()
            if i % 10 == 0:
                broken.Init()

    # Warm up: the library's own caches and the allocator settle first.
    cycles(300)
    before = resident_kib(server.process.proc.pid)
    cycles(3000)
    after = resident_kib(server.process.proc.pid)

    peer.proxy().write_attribute("double_scalar", 2.0)
    assert good.read_attribute("Value").value == 5.0
    assert broken.status().startswith("Initialization error [TANGO_CONNECTION_FAILED")
    status = server.stop()
    if asan:
        # libtango's file database leaks a few bytes of its own at exit,
        # which makes LeakSanitizer's exit status non-zero.
        assert leaks_of_our_own(server.output()) == []
    else:
        assert status == 0
        assert after - before < 1024, f"resident memory grew by {after - before} KiB over 3000 Init commands"


def test_init_after_fixing_a_property_restores_service(mensurex_executable, tmp_path, peer):
    # A file database is read once at start-up, so a property fixed while
    # the server runs needs a real database.
    from support.database import TangoDatabase, require_database, run_token
    require_database()
    db = TangoDatabase(tmp_path).start()
    instance = f"fix{run_token()}"
    device_name = f"test/fix{run_token()}/1"
    try:
        db.add_server(f"Mensurex/{instance}", "Mensurex", [device_name])
        raw = peer.attribute_name("double_scalar")
        for name, value in one_attribute(raw, read="2*(x").items():
            db.add_property(device_name, name, value)
        server = db.start_server(mensurex_executable, instance, "mensurex.log", timeout=30)
        device = tango.DeviceProxy(db.device_url(device_name))
        assert device.state() == tango.DevState.FAULT
        assert device.status() == "expression 2*(x is not valid"

        db.add_property(device_name, "Expression_read", "x/2")
        device.Init()
        peer.proxy().write_attribute("double_scalar", 9.0)
        assert device.read_attribute("Value").value == 4.5
        assert device.state() == tango.DevState.ON
        assert device.status() == "The device is in ON state."
        assert server.stop() == 0
    finally:
        db.delete_server(f"Mensurex/{instance}")
        db.stop()
