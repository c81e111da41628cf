"""Remotes that the server serves itself: a call to one runs on the caller's
own thread, holding its monitor, with no timeout. A chain of them that comes
back to its device is refused at initialisation, naming the chain; so is any
other remote of the same server. Nothing blocks, the server lives on, and
every answer comes within the client's timeout."""

import pytest
import tango

from support.database import run_token
from support.ports import free_port
from support.servers import one_attribute

LOOP = "Initialization error [MENSUREX_REMOTE_LOOP: the remote attribute {} leads back to this device: {}]"
LOCAL = ("Initialization error [MENSUREX_REMOTE_LOCAL: the remote attribute {} is served by this server ({}): "
         "a call to it runs on the caller's thread, which no Remote_timeout bounds; serve it from another server]")


def local_name(port, device, attribute="Value", host="127.0.0.1"):
    return f"tango://{host}:{port}/{device}/{attribute}#dbase=no"


@pytest.fixture
def collocated(start_mensurex, peer):
    port = free_port()
    named = lambda device, **kw: local_name(port, device, **kw)
    devices = {
        "test/loop/self": one_attribute(named("test/loop/self")),
        # The same device in other words: another host name for this machine,
        # other letter cases.
        "test/loop/shout": one_attribute(named("TEST/Loop/SHOUT", attribute="VALUE", host="localhost")),
        "test/loop/pair1": one_attribute(named("test/loop/pair2")),
        "test/loop/pair2": one_attribute(named("test/loop/pair1")),
        "test/loop/three1": {**one_attribute(named("test/loop/three2")), "AttributeName_write": ""},
        "test/loop/three2": {**one_attribute(""), "AttributeName_write": named("test/loop/three3")},
        "test/loop/three3": one_attribute(named("test/loop/three1")),
        # A chain that ends at another server, and the device it goes through.
        "test/loop/chain": one_attribute(named("test/loop/end")),
        "test/loop/end": one_attribute(peer.attribute_name("double_scalar")),
        # Any device of the server, the admin device too.
        "test/loop/admin": {**one_attribute(""), "AttributeName_read": None},
    }
    instance = "collocated"
    devices["test/loop/admin"]["AttributeName_read"] = named(f"dserver/Mensurex/{instance}", attribute="State")
    return start_mensurex(devices, instance=instance, port=port), named


def expected_statuses(named, instance="collocated"):
    return {
        "test/loop/self": LOOP.format(named("test/loop/self"), "test/loop/self -> test/loop/self"),
        "test/loop/shout": LOOP.format(named("TEST/Loop/SHOUT", attribute="VALUE", host="localhost"),
                                       "test/loop/shout -> test/loop/shout"),
        "test/loop/pair1": LOOP.format(named("test/loop/pair2"), "test/loop/pair1 -> test/loop/pair2 -> test/loop/pair1"),
        "test/loop/pair2": LOOP.format(named("test/loop/pair1"), "test/loop/pair2 -> test/loop/pair1 -> test/loop/pair2"),
        "test/loop/three1": LOOP.format(named("test/loop/three2"),
                                        "test/loop/three1 -> test/loop/three2 -> test/loop/three3 -> test/loop/three1"),
        "test/loop/three2": LOOP.format(named("test/loop/three3"),
                                        "test/loop/three2 -> test/loop/three3 -> test/loop/three1 -> test/loop/three2"),
        "test/loop/three3": LOOP.format(named("test/loop/three1"),
                                        "test/loop/three3 -> test/loop/three1 -> test/loop/three2 -> test/loop/three3"),
        "test/loop/chain": LOCAL.format(named("test/loop/end"), "test/loop/end"),
        "test/loop/admin": LOCAL.format(named(f"dserver/Mensurex/{instance}", attribute="State"),
                                        f"dserver/mensurex/{instance}"),
    }


def test_loops_and_local_remotes_are_refused_and_nothing_blocks(collocated, peer):
    server, named = collocated
    expected = expected_statuses(named)
    before = peer.write_count()
    # Twice: at start-up, and after an Init of every device, which is where
    # a loop used to hang the device or crash the server.
    for round_ in ("start", "init"):
        for device, status in expected.items():
            # Every call gets a short client timeout: a device that waited
            # for itself would show as a client timeout here.
            proxy = server.proxy(device, timeout_ms=3000)
            if round_ == "init":
                proxy.command_inout("Init")
            assert proxy.state() == tango.DevState.FAULT, device
            assert proxy.status() == status
            # Both directions are out of service, as for any configuration
            # fault, and say so at once.
            for request in (lambda: proxy.read_attribute("Value"), lambda: proxy.write_attribute("Value", 1.5)):
                with pytest.raises(tango.DevFailed) as refused:
                    request()
                assert refused.value.args[0].reason == "MENSUREX_DEVICE_FAULT"
            assert server.process.wait_for(status.replace("\n", "\\n")), device
        end = server.proxy("test/loop/end")
        assert end.state() == tango.DevState.ON, end.status()
        end.write_attribute("Value", 2.5)
        assert end.read_attribute("Value").value == 2.5
    assert peer.write_count() == before + 2
    assert server.process.alive
    assert server.stop() == 0


def test_a_loop_across_two_servers_stays_bounded(start_mensurex):
    ports = free_port(), free_port()
    first = start_mensurex({"test/loop/across1": {**one_attribute(local_name(ports[1], "test/loop/across2")),
                                                  "Remote_timeout": "1000"}}, port=ports[0])
    second = start_mensurex({"test/loop/across2": {**one_attribute(local_name(ports[0], "test/loop/across1")),
                                                   "Remote_timeout": "1000"}}, port=ports[1])
    # Each server sees a remote of another process: once both run, both
    # connect, and the loop costs each request one bounded wait, not a hang.
    first.proxy("test/loop/across1").command_inout("Init")
    assert not first.proxy("test/loop/across1").status().startswith("Initialization error")
    for server, device in ((first, "test/loop/across1"), (second, "test/loop/across2")):
        proxy = server.proxy(device, timeout_ms=3000)
        with pytest.raises(tango.DevFailed) as failure:
            proxy.read_attribute("Value")
        # The device's own answer (its remote timed out, or answered with
        # the failed reading of the nested request), not the client's timeout.
        assert failure.value.args[0].reason in ("MENSUREX_REMOTE_TIMEOUT", "MENSUREX_NO_VALUE")
        assert proxy.state() in (tango.DevState.FAULT, tango.DevState.ON)
    assert first.process.alive and second.process.alive
    assert first.stop() == 0 and second.stop() == 0


def test_loops_named_through_the_database_and_its_aliases(db, mensurex_executable):
    token = run_token()
    domain = f"test/lp{token}"
    device_alias, attribute_alias = f"lpa{token}", f"lpcv{token}"
    devices = {
        # A plain name (this server's database, from TANGO_HOST) ...
        f"{domain}/a": one_attribute(f"{domain}/b/Value"),
        # ... back through another name of the database's host and a device alias,
        f"{domain}/b": one_attribute(f"tango://localhost:{db.port}/{device_alias}/value"),
        # and a device that reads itself through an attribute alias.
        f"{domain}/c": one_attribute(attribute_alias),
    }
    instance = f"lp{token}"
    db.add_server(f"Mensurex/{instance}", "Mensurex", list(devices))
    client = db.client()
    process = None
    try:
        client.put_device_alias(f"{domain}/a", device_alias)
        client.put_attribute_alias(f"{domain}/c/Value", attribute_alias)
        for device, properties in devices.items():
            client.put_device_property(device, {name: [value] for name, value in properties.items()})
        process = db.start_server(mensurex_executable, instance, f"mensurex-{instance}.log")
        expected = {
            f"{domain}/a": LOOP.format(f"{domain}/b/Value", f"{domain}/a -> {domain}/b -> {domain}/a"),
            f"{domain}/b": LOOP.format(f"tango://localhost:{db.port}/{device_alias}/value",
                                       f"{domain}/b -> {domain}/a -> {domain}/b"),
            f"{domain}/c": LOOP.format(attribute_alias, f"{domain}/c -> {domain}/c"),
        }
        for round_ in ("start", "init"):
            for device, status in expected.items():
                proxy = tango.DeviceProxy(db.device_url(device))
                proxy.set_timeout_millis(3000)
                if round_ == "init":
                    proxy.command_inout("Init")
                assert proxy.state() == tango.DevState.FAULT
                assert proxy.status() == status
        assert process.alive()
    finally:
        if process is not None:
            process.stop()
        for remove in (lambda: client.delete_device_alias(device_alias),
                       lambda: client.delete_attribute_alias(attribute_alias)):
            try:
                remove()
            except tango.DevFailed:
                pass
        db.delete_server(f"Mensurex/{instance}")
