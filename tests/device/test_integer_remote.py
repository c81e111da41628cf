"""An integer motor behind Value: writing back what was read never moves it.
Read `steps/200`, write `steps*200` on the peer's DevLong attribute: the
write-back of a raw position computes a result within rounding of it (raw
-65531 reads -327.655, whose write-back is -65530.99999999999), which
truncation toward zero alone turned into the next step."""

import os
import subprocess
from pathlib import Path

import pytest

from support.servers import one_attribute

# Positions around the one the truncation moved, both signs, and far ones.
POSITIONS = (list(range(-65540, -65500)) + list(range(-20, 21)) + list(range(65500, 65540))
             + [-99999, -12345, 1, 7, 12345, 99999, -2147483648, 2147483647])


@pytest.fixture(scope="module")
def motor(mensurex_factory, peer):
    properties = one_attribute(peer.attribute_name("long_scalar"), "steps/200", "steps*200")
    properties["Variable_name"] = "steps"
    server = mensurex_factory({"test/integer/motor": properties})
    yield peer.proxy(), server.proxy("test/integer/motor")
    peer.proxy().write_attribute("long_scalar", 0)


def test_every_write_back_leaves_the_motor_where_it_was(motor):
    remote, device = motor
    moved = []
    for raw in POSITIONS:
        remote.write_attribute("long_scalar", raw)
        device.write_attribute("Value", device.read_attribute("Value").value)
        back = remote.read_attribute("long_scalar").value
        if back != raw:
            moved.append((raw, back))
    assert moved == []


def test_a_result_that_is_not_a_whole_number_is_still_truncated(motor):
    remote, device = motor
    for value, sent in ((2.9 / 200, 2), (-2.9 / 200, -2), (-327.655, -65531), (-327.6549, -65530)):
        device.write_attribute("Value", value)
        assert remote.read_attribute("long_scalar").value == sent, value


def tool():
    server = os.environ.get("MENSUREX_SERVER")
    return str(Path(server).parent / "mensurex-expr") if server else str(Path(__file__).parents[2] / "build"
                                                                         / "mensurex-expr")


@pytest.mark.parametrize("read, write, status", [
    ("steps/200", "steps*200", 0),
    ("steps*0.01+1000", "(steps-1000)/0.01", 1),  # the offset costs more than rounding
])
def test_check_finds_the_pair_that_moves_a_devlong(read, write, status):
    run = subprocess.run([tool(), "check", read, write, "steps", "--from", "-100000", "--to", "100000",
                          "--type", "DevLong"], capture_output=True, text=True, timeout=120)
    assert run.returncode == status, run.stdout + run.stderr
    moved = [line for line in run.stdout.splitlines() if line.startswith("the write-back moves steps = ")]
    assert bool(moved) == bool(status)
