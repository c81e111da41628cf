"""Start-up, the class object, the attribute "Value" and shutdown."""

import os
import re

import pytest
import tango

from support.processes import READY_LINE


def test_server_instance_without_devices_runs_and_shuts_down_cleanly(mensurex_executable, tmp_path):
    # A file database cannot describe an instance without devices (the
    # library refuses such a file), so this one runs on a real database.
    from support.database import TangoDatabase, require_database, run_token
    require_database()
    db = TangoDatabase(tmp_path).start()
    instance = f"empty{run_token()}"
    placeholder = f"test/empty{run_token()}/1"
    try:
        db.add_server(f"Mensurex/{instance}", "Mensurex", [placeholder])
        db.client().delete_device(placeholder)
        server = db.start_server(mensurex_executable, instance, "mensurex.log", timeout=30)
        admin = tango.DeviceProxy(f"tango://{db.tango_host}/dserver/Mensurex/{instance}")
        assert admin.state() == tango.DevState.ON
        assert list(admin.QueryDevice()) == []
        assert server.stop() == 0
        output = server.output()
        assert not any(text in output for text in ("connected to", "Initialization error", "Exiting"))
    finally:
        db.delete_server(f"Mensurex/{instance}")
        db.stop()


def test_value_is_a_read_write_scalar_double_labelled_filter_position(start_mensurex):
    server = start_mensurex({"test/mx/value": {}})
    config = server.proxy("test/mx/value").get_attribute_config("Value")
    assert config.name == "Value"
    assert config.data_type == tango.CmdArgType.DevDouble
    assert config.data_format == tango.AttrDataFormat.SCALAR
    assert config.writable == tango.AttrWriteType.READ_WRITE
    assert config.label == "Filter Position "
    assert config.description == "Filter Position "
    # Everything else is the library's default.
    assert config.unit == "" and config.min_value == "Not specified" and config.max_alarm == "Not specified"
    assert server.admin().QueryDevice() == ["Mensurex::test/mx/value"]


def test_class_documentation_is_written_to_the_file_database_in_order(start_mensurex):
    server = start_mensurex({"test/mx/doc": {}})
    server.stop()
    text = server.db_path.read_text()
    names = re.findall(r"^CLASS/Mensurex->(\w+):", text, re.MULTILINE)
    assert names == ["ProjectTitle", "Description", "doc_url"]
    assert "CLASS/Mensurex->ProjectTitle: Mensurex" in text
    description = text.split("CLASS/Mensurex->Description:")[1].split("CLASS/Mensurex->doc_url")[0]
    assert re.findall(r'"([^"]*)"', description) == [
        "A device to set/get the Mensurex to/from a Device Server Attribute<br>",
        "In fact another mathematical expression parser for tango.<br>",
        "You need to specified : <br>",
        "- the attribute for reading and writing<br>",
        "- a mathematical expression for reading and writing the attribute<br>",
    ]
    url = re.search(r"^CLASS/Mensurex->doc_url: (\S+)$", text, re.MULTILINE).group(1)
    assert url == "file:///usr/share/doc/mensurex/"


def test_without_a_database_devices_report_their_missing_properties(start_mensurex):
    server = start_mensurex({"test/mx/nodb1": {}, "test/mx/nodb2": {}}, nodb=True)
    for name in ("test/mx/nodb1", "test/mx/nodb2"):
        device = server.proxy(name)
        assert device.state() == tango.DevState.FAULT
        assert device.status() == "Variable_name properties is missing..."
        with pytest.raises(tango.DevFailed) as failure:
            device.read_attribute("Value")
        assert failure.value.args[0].reason == "MENSUREX_DEVICE_FAULT"
    assert server.lines.count("NOT connected to ") == 4
    assert server.lines.count("Variable Name properties is missing...") == 2
    assert server.lines.index(READY_LINE) > server.lines.index("Variable Name properties is missing...")
    assert server.stop() == 0


def test_version_is_the_first_line_of_every_start(start_mensurex):
    # The operator's (and Starter's log's) record of which build runs; the
    # device's own texts stay as they are.
    server = start_mensurex({"test/mx/version": {}})
    version = os.environ.get("MENSUREX_VERSION")
    assert version, "CTest gives the project version in MENSUREX_VERSION"
    assert server.lines[0] == f"Mensurex version {version}"
    assert server.lines.index(READY_LINE) > 0
