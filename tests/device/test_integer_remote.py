"""An integer motor behind Value: writing back what was read never moves it.
The device reads `steps/6400+12.5` and writes `(steps-12.5)*6400` on the
peer's DevLong attribute. The write-back of a raw position lands a hair off
the whole number it came from (raw -8032 reads 11.245, written back as a
little more than -8032), and truncation toward zero moved a fifth of the
positions by one step; the nearest whole number moves none."""

import random

import pytest

from support.servers import one_attribute

# Around the positions truncation moved, both signs, the ends of the range a
# motor of 6400 steps per unit travels, and the ends of a DevLong.
RNG = random.Random(6400)
POSITIONS = (list(range(-8100, -7900)) + list(range(-100, 101)) + list(range(7900, 8100))
             + RNG.sample(range(-4000000, 4000001), 200)
             + [-4000000, 4000000, -2147483648, 2147483647])


@pytest.fixture(scope="module")
def devices(mensurex_factory, peer):
    def device(read, write):
        properties = one_attribute(peer.attribute_name("long_scalar"), read, write)
        properties["Variable_name"] = "steps"
        return properties

    server = mensurex_factory({"test/integer/motor": device("steps/6400+12.5", "(steps-12.5)*6400"),
                               "test/integer/plain": device("steps", "steps")})
    yield peer, server.proxy("test/integer/motor"), server.proxy("test/integer/plain")
    peer.proxy().write_attribute("long_scalar", 0)


def test_every_write_back_leaves_the_motor_where_it_was(devices):
    peer, motor, _ = devices
    remote = peer.proxy()
    moved = []
    for raw in POSITIONS:
        remote.write_attribute("long_scalar", raw)
        motor.write_attribute("Value", motor.read_attribute("Value").value)
        back = remote.read_attribute("long_scalar").value
        if back != raw:
            moved.append((raw, back))
    assert moved == []


def test_a_set_point_goes_to_the_nearest_step(devices):
    peer, _, plain = devices
    remote = peer.proxy()
    # 2.9 steps are sent as 3; halves away from zero.
    for value, sent in ((2.9, 3), (-2.9, -3), (2.5, 3), (-2.5, -3), (0.49, 0), (-0.49, 0),
                        (2147483647.4, 2147483647), (-2147483648.4, -2147483648)):
        plain.write_attribute("Value", value)
        assert remote.read_attribute("long_scalar").value == sent, value
