"""What reaches the device's Tango log (a logging target added with
AddLoggingTarget, at Tango's default level): initialisation failures, the
attempts to connect again, refused writes and remote time-outs; and the
version a Tango client sees."""

import os

import pytest
import tango

from support import reliability
from support.ports import free_port
from support.reliability import wait_until
from support.servers import one_attribute


def log_file_of(server, device, path):
    """A file logging target at level WARN (Tango's level here is OFF until set)."""
    admin = server.admin()
    admin.command_inout("AddLoggingTarget", [device, f"file::{path}"])
    admin.command_inout("SetLoggingLevel", [[3], [device]])  # 3: WARN
    return path


def logged(path, text):
    return path.exists() and text in path.read_text(errors="replace")


def test_failures_reach_a_logging_target_file(start_mensurex, start_peer, tmp_path):
    peer = start_peer("test/log/peer")
    later_port = free_port()
    later = f"tango://127.0.0.1:{later_port}/test/log/later/double_scalar#dbase=no"
    server = start_mensurex({
        "test/log/unreachable": one_attribute(later),
        "test/log/readonly": {**one_attribute(peer.attribute_name("double_scalar")), "AttributeName_write": "",
                              "Remote_timeout": "500"},
    })
    unreachable_log = log_file_of(server, "test/log/unreachable", tmp_path / "unreachable.log")
    readonly_log = log_file_of(server, "test/log/readonly", tmp_path / "readonly.log")

    server.proxy("test/log/unreachable").Init()
    assert wait_until(lambda: logged(unreachable_log, "initialisation failed: Initialization error "
                                                      f"[TANGO_CONNECTION_FAILED caught while initializing DeviceProxy] "
                                                      f"for {later}"))
    assert wait_until(lambda: logged(unreachable_log, "connecting again failed: "), timeout=10)

    readonly = server.proxy("test/log/readonly")
    with pytest.raises(tango.DevFailed):
        readonly.write_attribute("Value", 3.0)
    assert wait_until(lambda: logged(readonly_log, "a write of Value failed: MENSUREX_NOT_WRITABLE"))

    reliability.freeze(peer.process.proc.pid)
    try:
        with pytest.raises(tango.DevFailed):
            readonly.read_attribute("Value")
    finally:
        reliability.thaw(peer.process.proc.pid)
    assert wait_until(lambda: logged(readonly_log, "a read of Value failed: MENSUREX_REMOTE_TIMEOUT"))

    start_peer("test/log/later", later_port)
    assert wait_until(lambda: logged(unreachable_log, f"connected again to {later}"), timeout=15)
    assert server.stop() == 0


def test_a_remote_failure_reaches_the_client_and_is_one_escaped_log_line(start_mensurex, start_peer, tmp_path):
    peer = start_peer("test/log/hostile")
    peer.proxy().SetFailureText("broken\n2026-12-25 FATAL forged line\x1b[2J")
    server = start_mensurex({"test/log/failing": one_attribute(peer.attribute_name("failing_scalar"))})
    log = log_file_of(server, "test/log/failing", tmp_path / "failing.log")
    with pytest.raises(tango.DevFailed) as failure:
        server.proxy("test/log/failing").read_attribute("Value")
    # The client learns the remote's own reason, under the device's.
    assert [error.reason for error in failure.value.args][:2] == ["MENSUREX_NO_VALUE", "PEER_FAILURE"]
    assert failure.value.args[0].desc.endswith("it gave no value to read: PEER_FAILURE: broken\n"
                                               "2026-12-25 FATAL forged line\x1b[2J")
    assert wait_until(lambda: logged(log, "a read of Value failed: "))
    line = next(line for line in log.read_text(errors="replace").splitlines() if "a read of Value failed: " in line)
    assert "PEER_FAILURE: broken\\n2026-12-25 FATAL forged line\\x1b[2J" in line
    assert "forged line" not in log.read_text(errors="replace").replace(line, "")
    assert "\x1b" not in log.read_text(errors="replace")
    assert server.stop() == 0


def test_the_version_is_the_device_type(start_mensurex):
    server = start_mensurex({"test/log/version": {}})
    assert server.proxy("test/log/version").info().dev_type == f"Mensurex {os.environ['MENSUREX_VERSION']}"
