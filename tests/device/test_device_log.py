"""What reaches the device's Tango log (a logging target added with
AddLoggingTarget, at Tango's default level): initialisation failures, the
attempts to connect again, refused writes and remote time-outs; and the
version a Tango client sees."""

import os
import re
import time
from xml.etree import ElementTree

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


# What a remote may put in its error texts: a forged log line, a terminal's
# escapes, the end of a CDATA section, a megabyte.
FORGED = "broken\n2026-12-25 FATAL forged line\x1b[2J"
MEGABYTE = ("broken\n\x1b[2J]]>" * 72000)[:1_000_000]


@pytest.mark.parametrize("text", [FORGED, MEGABYTE], ids=["forged_line", "megabyte"])
def test_a_remote_failure_reaches_the_client_shown_and_is_one_bounded_log_line(start_mensurex, start_peer,
                                                                              tmp_path, text):
    peer = start_peer("test/log/hostile")
    peer.proxy().SetFailureText(text)
    server = start_mensurex({"test/log/failing": one_attribute(peer.attribute_name("failing_scalar"))})
    log = log_file_of(server, "test/log/failing", tmp_path / "failing.log")
    device = server.proxy("test/log/failing")
    for _ in range(5):
        with pytest.raises(tango.DevFailed) as failure:
            device.read_attribute("Value")
    # The client learns the remote's own reason, under the device's, with
    # every text escaped and cut as a property text is.
    errors = failure.value.args
    assert [error.reason for error in errors][:2] == ["MENSUREX_NO_VALUE", "PEER_FAILURE"]
    shown = text.replace("\n", "\\n").replace("\x1b", "\\x1b")
    if text is FORGED:
        assert errors[0].desc.endswith("it gave no value to read: PEER_FAILURE: " + shown)
        assert errors[1].desc == shown
    else:
        assert errors[1].desc.startswith(shown[:1000])
        assert errors[1].desc.endswith("...[1000000 bytes in all]")
        assert errors[0].desc.endswith("...[1000000 bytes in all]")
    for error in errors:
        assert len(error.desc) < 2500, error.reason
        assert not any(ord(c) < 0x20 for c in error.desc), error.reason
    assert wait_until(lambda: logged(log, "a read of Value failed: "))
    # One line for the five reads (the budget), bounded, with nothing a
    # reader of the file takes for another line.
    content = log.read_text(errors="replace")
    lines = [line for line in content.splitlines() if "a read of Value failed: " in line]
    assert len(lines) == 1
    assert "PEER_FAILURE: " + shown[:500] in lines[0].replace("]]\\x3e", "]]>")
    assert len(content) < 20_000
    assert "forged line" not in content.replace(lines[0], "")
    assert "\x1b" not in content
    assert server.stop() == 0


def xml_events(path):
    """The events of a Tango "file::" logging target: log4j event elements
    one after the other, which a root element makes one XML document."""
    text = path.read_bytes().decode("utf-8")
    root = ElementTree.fromstring(f'<log xmlns:log4j="{LOG4J}">{text}</log>')
    return [(event.get("logger"), event.get("level"), event.find(f"{{{LOG4J}}}message").text)
            for event in root.findall(f"{{{LOG4J}}}event")]


LOG4J = "http://jakarta.apache.org/log4j/"
# Ends the CDATA section of the message and opens an event of its own.
FORGED_EVENT = ("]]></log4j:message></log4j:event><log4j:event logger=\"forged\" timestamp=\"0\" "
                "level=\"FATAL\" thread=\"1\"><log4j:message><![CDATA[forged")


def test_no_text_forges_an_event_in_an_xml_log_file(start_mensurex, start_peer, tmp_path):
    peer = start_peer("test/log/xmlpeer")
    peer.proxy().SetFailureText("remote " + FORGED_EVENT)
    raw = peer.attribute_name("double_scalar")
    server = start_mensurex({
        "test/log/xmlprop": {**one_attribute(raw), "Expression_read": "x+" + FORGED_EVENT},
        "test/log/xmlremote": one_attribute(peer.attribute_name("failing_scalar")),
    })
    prop_log = log_file_of(server, "test/log/xmlprop", tmp_path / "prop.xml")
    remote_log = log_file_of(server, "test/log/xmlremote", tmp_path / "remote.xml")
    server.proxy("test/log/xmlprop").Init()
    with pytest.raises(tango.DevFailed):
        server.proxy("test/log/xmlremote").read_attribute("Value")
    assert wait_until(lambda: logged(prop_log, "initialisation failed") and logged(remote_log, "failed: "))
    for path, device, text in ((prop_log, "test/log/xmlprop", "initialisation failed: expression x+]]"),
                               (remote_log, "test/log/xmlremote", "a read of Value failed: ")):
        events = xml_events(path)
        assert events and all(logger == device and level in ("ERROR", "WARN") for logger, level, _ in events), events
        message = next(message for _, _, message in events if text in message)
        # The text is all there, in the message it belongs to.
        assert "]]\\x3e</log4j:message></log4j:event><log4j:event logger=\"forged\"" in message
    assert server.stop() == 0


def test_each_kind_of_failure_is_logged_and_says_what_happened(start_mensurex, start_peer, tmp_path):
    """A read failing at every poll does not keep out of the log a write
    that timed out, the remote's freeze, or its death; and each says what
    happened: no answer, or a refused connection."""
    peer = start_peer("test/log/budget")
    timeout_ms = 600
    server = start_mensurex({"test/log/budget": {
        **one_attribute(peer.attribute_name("failing_scalar")),
        "AttributeName_write": peer.attribute_name("slow_scalar"), "Remote_timeout": str(timeout_ms)}})
    log = log_file_of(server, "test/log/budget", tmp_path / "budget.log")
    device = server.proxy("test/log/budget")
    raw = peer.attribute_name("failing_scalar")

    def failure_of(request):
        with pytest.raises(tango.DevFailed) as failure:
            request()
        return failure.value.args[0]

    def read():
        return failure_of(lambda: device.read_attribute("Value"))

    for _ in range(3):
        assert read().reason == "MENSUREX_NO_VALUE"
    written = failure_of(lambda: device.write_attribute("Value", 3.0))
    assert written.reason == "MENSUREX_REMOTE_TIMEOUT"
    assert written.desc.endswith("the remote may still apply it"), written.desc
    assert wait_until(lambda: logged(log, "a write of Value failed: MENSUREX_REMOTE_TIMEOUT"))
    assert "the remote may still apply it" in log.read_text()

    time.sleep(1.2)  # the back-off after the write's time-out
    reliability.freeze(peer.process.proc.pid)
    try:
        frozen = read()
        assert frozen.reason == "MENSUREX_REMOTE_TIMEOUT"
        assert frozen.desc.startswith(f"The remote attribute {raw} did not answer a read within {timeout_ms} ms"), \
            frozen.desc
        assert wait_until(lambda: logged(log, "a read of Value failed: MENSUREX_REMOTE_TIMEOUT"))
    finally:
        peer.kill()
    time.sleep(1.2)
    dead = read()
    assert dead.reason == "MENSUREX_REMOTE_TIMEOUT"
    assert re.match(rf"The remote attribute {re.escape(raw)} refused the connection of a read after \d+ ms: "
                    "nothing listens at its address", dead.desc), dead.desc
    assert "in time" not in dead.desc and "within" not in dead.desc
    assert wait_until(lambda: logged(log, "refused the connection of a read"))
    content = log.read_text()
    assert content.count("a read of Value failed: MENSUREX_NO_VALUE") == 1
    assert " 0 ms ago" not in content
    assert server.stop() == 0


def test_the_version_is_the_device_type(start_mensurex):
    server = start_mensurex({"test/log/version": {}})
    assert server.proxy("test/log/version").info().dev_type == f"Mensurex {os.environ['MENSUREX_VERSION']}"
