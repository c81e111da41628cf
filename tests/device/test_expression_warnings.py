"""An expression that is legal but likely not meant as written is logged at
WARN when the device initialises, and still used exactly as the parser reads
it: the device never refuses a text the language accepts."""

import tango

from support.servers import MensurexServer, one_attribute


class VerboseServer(MensurexServer):
    """The server with Tango's console log at level WARN (-v3)."""

    def argv(self):
        return super().argv() + ["-v3"]


def test_warnings_are_logged_and_the_text_is_used_as_read(mensurex_executable, tmp_path, start_peer):
    peer = start_peer()
    name = peer.attribute_name("double_scalar")
    devices = {"test/warn/glued": one_attribute(name, read="x2", write="x/2"),
               "test/warn/plain": one_attribute(name, read="2*x", write="x/2")}
    server = VerboseServer(mensurex_executable, devices, tmp_path)
    try:
        glued = server.proxy("test/warn/glued")
        assert glued.state() == tango.DevState.ON
        peer.proxy().write_attribute("double_scalar", 3.0)
        assert glued.read_attribute("Value").value == 6.0  # x2 is x*2
        assert server.process.wait_for("Expression_read: column 1: 'x2' is read as x*2", timeout=10), \
            server.output()
        glued.Init()
        assert glued.state() == tango.DevState.ON
        assert server.proxy("test/warn/plain").read_attribute("Value").value == 6.0
        # Tango's console log is flushed at exit at the latest.
        assert server.stop() == 0
        warned = [line for line in server.lines if "is read as" in line or "error value" in line]
        # Once per initialisation of the glued device; none for the plain one
        # nor for a division by a constant that has a value.
        assert len(warned) == 2, "\n".join(warned)
        assert all(" WARN test/warn/glued Expression_read: " in line for line in warned)
    finally:
        server.kill()
