"""A thermocouple table in two segments behind Value: millivolts on the
peer's double attribute read as degrees, linear up to 20 mV and quadratic
above, and degrees written back through the inverse of each segment; a
second device clamps what it writes to the range the remote takes. The
values are checked against the peer, and `mensurex-expr check` shows the
round trip of the same pair."""

import math
import os
import subprocess
from pathlib import Path

import pytest

READ = "if(x < 20, 25*x, 500 + 24*(x-20) + 0.1*(x-20)^2)"
WRITE = "if(x < 500, x/25, 20 + (sqrt(576 + 0.4*(x-500)) - 24)/0.2)"
# The remote takes 0 to 45 mV: a set-point beyond either end is sent as the end.
CLAMPED_WRITE = f"min(max({WRITE}, 0), 45)"


def degrees(mv):
    return 25 * mv if mv < 20 else 500 + 24 * (mv - 20) + 0.1 * (mv - 20) ** 2


def millivolts(t):
    return t / 25 if t < 500 else 20 + (math.sqrt(576 + 0.4 * (t - 500)) - 24) / 0.2


# Both segments, the break point and both sides of it, negative readings.
RAW = [-3.5, 0.0, 7.25, 19.999, 20.0, 20.001, 31.4, 47.5]
SET_POINTS = [-40.0, 0.0, 123.0, 499.99, 500.0, 500.01, 760.5, 1300.0]


def on_the_peer(peer, write):
    """A device on the peer's double attribute, read through READ."""
    name = peer.attribute_name("double_scalar")
    return {"AttributeName_read": name, "AttributeName_write": name, "Variable_name": "x",
            "Expression_read": READ, "Expression_write": write}


@pytest.fixture(scope="module")
def devices(mensurex_factory, peer):
    server = mensurex_factory({
        "test/piecewise/thermocouple": on_the_peer(peer, WRITE),
        "test/piecewise/clamped": on_the_peer(peer, CLAMPED_WRITE),
    })
    yield peer.proxy(), server.proxy("test/piecewise/thermocouple"), server.proxy("test/piecewise/clamped")
    peer.proxy().write_attribute("double_scalar", 0.0)


def test_readings_of_both_segments_are_the_table(devices):
    remote, thermocouple, _ = devices
    for raw in RAW:
        remote.write_attribute("double_scalar", raw)
        assert thermocouple.read_attribute("Value").value == pytest.approx(degrees(raw), rel=1e-12, abs=1e-12), raw


def test_set_points_of_both_segments_reach_the_remote_inverted(devices):
    remote, thermocouple, _ = devices
    for t in SET_POINTS:
        thermocouple.write_attribute("Value", t)
        assert remote.read_attribute("double_scalar").value == pytest.approx(millivolts(t), rel=1e-12, abs=1e-12), t


def test_a_reading_written_back_leaves_the_remote_where_it_was(devices):
    remote, thermocouple, _ = devices
    for raw in RAW:
        remote.write_attribute("double_scalar", raw)
        thermocouple.write_attribute("Value", thermocouple.read_attribute("Value").value)
        assert remote.read_attribute("double_scalar").value == pytest.approx(raw, rel=1e-12, abs=1e-12), raw


def test_the_clamp_sends_the_end_of_the_range_beyond_it(devices):
    remote, _, clamped = devices
    for t, sent in ((-40.0, 0.0), (123.0, 123.0 / 25), (760.5, millivolts(760.5)), (5000.0, 45.0)):
        clamped.write_attribute("Value", t)
        assert remote.read_attribute("double_scalar").value == pytest.approx(sent, rel=1e-12), t
    # Read back, the clamped set-point is the end of the table's range.
    assert clamped.read_attribute("Value").value == pytest.approx(degrees(45.0), rel=1e-12)


def tool():
    server = os.environ.get("MENSUREX_SERVER")
    return str(Path(server).parent / "mensurex-expr") if server else str(Path(__file__).parents[2] / "build"
                                                                         / "mensurex-expr")


@pytest.mark.parametrize("write, low, high", [(WRITE, "-5", "50"), (CLAMPED_WRITE, "0", "45")])
def test_check_shows_the_round_trip_of_the_pair(write, low, high):
    run = subprocess.run([tool(), "check", READ, write, "x", "--from", low, "--to", high], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.splitlines()[-1] == "within the tolerance 1e-09 at every value"
    assert run.stderr == ""


def test_check_shows_where_the_clamp_does_not_round_trip():
    run = subprocess.run([tool(), "check", READ, CLAMPED_WRITE, "x", "--from", "-5", "--to", "50"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 1, run.stdout + run.stderr
    # Steps of 0.055 mV: the 91 values below 0 and the 91 above 45 are
    # clamped, the ends themselves are not.
    assert "outside the tolerance 1e-09: 182 of 1001 values" in run.stdout
