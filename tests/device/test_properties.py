"""Property values that come back from the database in several items."""

import math
import re

import pytest

from support.ports import free_port
from support.servers import one_attribute


def device_with(peer, expression_read):
    return one_attribute(peer.attribute_name("double_scalar"), read=expression_read)


def test_quoted_value_split_by_the_file_rewrite_still_works(start_mensurex, peer):
    server = start_mensurex({"test/props/rewritten": device_with(peer, "atan(x,1)")})
    peer.proxy().write_attribute("double_scalar", 3.0)
    assert server.proxy("test/props/rewritten").read_attribute("Value").value == pytest.approx(math.atan2(3.0, 1))
    assert server.stop() == 0

    # The library rewrote the file without the quotes: the value now stands
    # there as two items, "atan(x" and "1)".
    assert re.search(r"^test/props/rewritten->Expression_read: atan\(x,\\\n\s+1\)$",
                     server.db_path.read_text(), re.MULTILINE)
    server.port = free_port()
    server.start()
    device = server.proxy("test/props/rewritten")
    assert device.status() == "The device is in ON state."
    assert device.read_attribute("Value").value == pytest.approx(math.atan2(3.0, 1))


def test_value_stored_as_items_is_joined_with_commas(start_mensurex, peer):
    # What tango_admin stores for "atan(x, 1)": the items "atan(x" and " 1)".
    server = start_mensurex({"test/props/items": device_with(peer, ["atan(x", " 1)"])})
    assert "x will be used for reading expression : atan(x, 1)" in server.lines
    peer.proxy().write_attribute("double_scalar", -2.0)
    assert server.proxy("test/props/items").read_attribute("Value").value == pytest.approx(math.atan2(-2.0, 1))
