"""Access control, on a control system of its own (access_control.py): Tango
checks a write in the client, against the device the client calls, from the
client's OS user name. A Mensurex device is a deputy: whoever may write it
writes its remote with the rights of the Mensurex server's OS user. The
table below is what Tango gives, and what the device's audit reports; the
next test checks that devices with very different Remote_timeouts, one of
them on a remote that stopped answering, leave each other's calls (to the
database and to access control among them) alone; the last that a device
made or initialised while the access control service was away writes again
once it is back."""

from contextlib import contextmanager

import pytest
import tango

from support import reliability
from support.access_control import AccessControlSite, require_access_control
from support.database import run_token
from support.servers import PEER_SCRIPT, PYTHON, TANGO_TEST

WRITE_AS = """
import tango
proxy = tango.DeviceProxy({url!r})
proxy.set_timeout_millis(3000)
try:
    proxy.write_attribute({attribute!r}, {value!r})
    print("WROTE")
except tango.DevFailed as failure:
    print("REFUSED", failure.args[0].reason)
"""


@pytest.fixture(scope="module")
def site(tmp_path_factory, mensurex_executable):
    require_access_control()
    token = run_token()
    made = AccessControlSite(tmp_path_factory.mktemp("access-control"), token)
    try:
        made.start()
        made.domain = f"test/acl{token}"
        made.tg = f"{made.domain}/tg"
        made.peer = f"{made.domain}/peer"
        made.register(f"TangoTest/acl{token}", "TangoTest", {made.tg: {}})
        made.register(f"MensurexPeer/acl{token}", "MensurexPeer", {made.peer: {}})
        made.tg_process = made.start_server([TANGO_TEST, f"acl{token}"], "tangotest.log")
        made.peer_process = made.start_server([PYTHON, str(PEER_SCRIPT), f"acl{token}"], "peer.log")
        # The users: one who may only read the Mensurex device, one who may
        # only read the remote (and writes the Mensurex device), the OS user
        # of a server that may only read the remote, and the OS user of a
        # server that the rules leave alone (Tango's "*": may write).
        made.reader = made.add_os_user("rd")
        made.deputy = made.add_os_user("dp")
        made.server_reader = made.add_os_user("sr")
        made.server_writer = made.add_os_user("sw")
        made.mx = f"{made.domain}/mx"
        # A second device of the same start, audited from what the start
        # found for the first.
        made.mx_too = f"{made.domain}/mx2"
        made.mx_ro = f"{made.domain}/mxro"
        for user in (made.reader, made.deputy, made.server_reader):
            made.allow(user)
        made.rule(made.reader, made.mx, "read")
        made.rule(made.deputy, made.tg, "read")
        made.rule(made.server_reader, made.tg, "read")
        raw = made.device_url(f"{made.tg}/double_scalar")
        conversion = {"Variable_name": "x", "Expression_read": "(x-1)/2", "Expression_write": "2*x+1",
                      "AttributeName_read": raw, "AttributeName_write": raw}
        log = lambda user: f"file::{made.home(user)}/mensurex.log"
        made.register(f"Mensurex/acl{token}", "Mensurex", {
            made.mx: {**conversion, "logging_target": log(made.server_writer), "logging_level": "WARN"},
            made.mx_too: {**conversion, "logging_target": f"file::{made.home(made.server_writer)}/mensurex2.log",
                          "logging_level": "WARN"},
            # Very different bounds beside each other; the shortest is refused.
            f"{made.domain}/t1": {**conversion, "Remote_timeout": "1"},
            f"{made.domain}/t300": {**conversion, "Remote_timeout": "300"},
            f"{made.domain}/t6000": {**conversion, "Remote_timeout": "6000"},
            f"{made.domain}/t600": {"Variable_name": "x", "Expression_read": "x", "Expression_write": "x",
                                    "AttributeName_read": made.device_url(f"{made.peer}/double_scalar"),
                                    "AttributeName_write": made.device_url(f"{made.peer}/double_scalar"),
                                    "Remote_timeout": "600"}})
        made.register(f"Mensurex/aclro{token}", "Mensurex", {made.mx_ro: conversion})
        made.conversion = conversion
        server = made.executable_for_everyone(mensurex_executable)
        made.mensurex = made.start_server([server, f"acl{token}"], "mensurex.log", user=made.server_writer)
        made.mensurex_ro = made.start_server([server, f"aclro{token}"], "mensurex-ro.log", user=made.server_reader)
        yield made
    finally:
        made.close()


def proxy(site, device, timeout_ms=3000):
    p = tango.DeviceProxy(site.device_url(device))
    p.set_timeout_millis(timeout_ms)
    return p


def write_as(site, user, device, value, attribute="Value"):
    return site.run_as(user, WRITE_AS.format(url=site.device_url(device), attribute=attribute, value=value)).strip()


def raw(site):
    return proxy(site, site.tg).read_attribute("double_scalar").w_value


def test_the_rights_of_a_deputy(site):
    # A user who may only read the Mensurex device cannot write it.
    proxy(site, site.mx).write_attribute("Value", 1.0)
    assert write_as(site, site.reader, site.mx, 5.0) == "REFUSED API_ReadOnlyMode"
    assert raw(site) == 3.0
    # A user who may only read the remote cannot write it, but writes it
    # through the Mensurex device, with the Mensurex server's rights.
    assert write_as(site, site.deputy, site.tg, 99.0, attribute="double_scalar") == "REFUSED API_ReadOnlyMode"
    assert raw(site) == 3.0
    assert write_as(site, site.deputy, site.mx, 7.0) == "WROTE"
    assert raw(site) == 15.0
    # A server whose own OS user may only read the remote cannot write it,
    # whoever asks: the ceiling is the server's OS user.
    for user in (site.deputy, site.reader):
        assert write_as(site, user, site.mx_ro, 2.0).startswith("REFUSED")
    with pytest.raises(tango.DevFailed):
        proxy(site, site.mx_ro).write_attribute("Value", 2.0)
    assert raw(site) == 15.0
    # Reading is what its rights allow.
    proxy(site, site.mx_ro).read_attribute("Value")


def test_the_audit_names_the_deputy_writers(site):
    # Every device of the start is audited, whichever of them asked the
    # database for the service first.
    for name in ("mensurex.log", "mensurex2.log"):
        log = site.home(site.server_writer) / name
        assert reliability.wait_until(lambda: log.exists() and "Access control" in log.read_text(), timeout=20), name
        text = log.read_text()
        warning = [line for line in text.splitlines() if "may write Value but not the remote attribute" in line]
        assert warning, text
        assert f"{site.deputy} (from *.*.*.*)" in warning[0]
        # Neither the reader (who cannot write Value) nor anyone without rules.
        assert site.reader not in warning[0] and "* (from" not in warning[0]
    # Init audits again; the state is not changed by what the audit found.
    log = site.home(site.server_writer) / "mensurex.log"
    before = len([line for line in log.read_text().splitlines() if "may write Value but not" in line])
    mx = proxy(site, site.mx)
    mx.command_inout("Init")
    assert reliability.wait_until(
        lambda: len([l for l in log.read_text().splitlines() if "may write Value but not" in l]) > before,
        timeout=20)
    assert mx.state() == tango.DevState.RUNNING, mx.status()


@contextmanager
def frozen(pid):
    reliability.freeze(pid)
    try:
        yield
    finally:
        reliability.thaw(pid)


def test_bounds_stay_per_device_under_access_control(site):
    t1 = proxy(site, f"{site.domain}/t1")
    assert t1.state() == tango.DevState.FAULT
    assert t1.status() == ("Remote_timeout 1 is not valid: give the milliseconds that one remote call may take, "
                           "a whole number from 300 to 60000")
    # The client timeouts are the bounds the devices must keep.
    stalled = proxy(site, f"{site.domain}/t600", timeout_ms=1500)
    stalled.write_attribute("Value", 1.0)
    healthy = {name: proxy(site, f"{site.domain}/{name}") for name in ("t300", "t6000", "mx")}
    failures = []
    with frozen(site.peer_process.proc.pid):
        for cycle in range(15):
            try:
                stalled.write_attribute("Value", 2.0)
            except tango.DevFailed as failure:
                failures.append(failure.args[0].reason)
            for name, device in healthy.items():
                # Init asks the database and the access control service
                # again; the write needs the service's answer.
                device.command_inout("Init")
                device.write_attribute("Value", float(cycle))
                assert raw(site) == 2.0 * cycle + 1, name
                device.read_attribute("Value")
    # The stalled device kept its own bound, and said so.
    assert set(failures) == {"MENSUREX_REMOTE_TIMEOUT"}
    assert reliability.wait_until(lambda: _writes(stalled), timeout=10)
    # The same remote stalled for the short and the long bound: each device
    # answers within its own.
    short = proxy(site, f"{site.domain}/t300", timeout_ms=1000)
    long_ = proxy(site, f"{site.domain}/t6000", timeout_ms=10000)
    with frozen(site.tg_process.proc.pid):
        for device, bound in ((short, 300), (long_, 6000)):
            with pytest.raises(tango.DevFailed) as failure:
                device.read_attribute("Value")
            assert failure.value.args[0].reason == "MENSUREX_REMOTE_TIMEOUT"
            assert f"did not answer a read within {bound} ms" in failure.value.args[0].desc
    assert reliability.wait_until(lambda: _writes_tango_test(site, short) and _writes_tango_test(site, long_),
                                  timeout=15)
    assert site.mensurex.alive()


def _writes_tango_test(site, device):
    try:
        device.write_attribute("Value", 3.0)
        return raw(site) == 7.0
    except tango.DevFailed:
        return False


def _writes(device):
    try:
        device.write_attribute("Value", 3.0)
        return device.read_attribute("Value").value == 3.0
    except tango.DevFailed:
        return False


def _reasons(failure):
    return [error.reason for error in failure.args]


@pytest.mark.parametrize("how", ["stop", "kill"])
def test_writes_come_back_with_the_access_control_service(site, how):
    # A device initialised while the service is away: libtango gave its
    # proxies read-only rights. (A server cannot start meanwhile: the
    # database refuses its export.)
    mx, mx_ro = proxy(site, site.mx), proxy(site, site.mx_ro)
    log = site.home(site.server_writer) / "mensurex.log"
    lines = {text: log.read_text().count(text) for text in (
        "may write Value but not", "could not be audited", "audited once the service answered again")}
    added = lambda text: log.read_text().count(text) - lines[text]
    site.stop_access_control(how)
    try:
        for device in (mx, mx_ro):
            device.command_inout("Init")
            assert device.state() == tango.DevState.RUNNING, device.status()
        with pytest.raises(tango.DevFailed) as refused:
            mx.write_attribute("Value", 1.0)
        assert "API_ReadOnlyMode" in _reasons(refused.value)
        assert added("could not be audited") == 1
    finally:
        site.start_access_control()
    # Written again as fast as the device answers, so that the write checked
    # is the first one that the service lets through (by the proxy made
    # before the outage: the client's own rights are not asked again).
    assert reliability.wait_until(lambda: _writes_tango_test(site, mx), timeout=10, interval=0)
    # The audit missed during the outage was made before the first write.
    assert (added("may write Value but not"), added("audited once the service answered again")) == (1, 1)
    # Asking again gives what the rules say: the read-only server stays so.
    with pytest.raises(tango.DevFailed) as refused:
        mx_ro.write_attribute("Value", 2.0)
    assert "API_ReadOnlyMode" in _reasons(refused.value)
    assert raw(site) == 7.0
