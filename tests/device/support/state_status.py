"""What a client sees of a device's State and Status, and the check that the
one explains the other."""

import tango

FAULT = tango.DevState.FAULT
ALARM = tango.DevState.ALARM
CONNECTION_FAILED = "Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy]"


def status_explains_state(device, attribute=None):
    """Reads State and Status and asserts that they agree: a state of the
    remote or of the device is named in the status, and a FAULT status names
    `attribute` (when given) and why. Returns (state, status)."""
    state = device.state()
    status = device.status()
    if state == FAULT:
        assert "FAULT" in status or status.startswith("Initialization error") or " is not valid" in status \
            or " is missing" in status, status
        if attribute is not None:
            assert attribute in status, status
    elif state == ALARM:
        assert status.startswith("The device is in ALARM state: "), status
    else:
        assert status.startswith(f"The device is in {state} state"), status
    return state, status


def refusal(call):
    """The first error of a call that must fail: (reason, description)."""
    try:
        call()
    except tango.DevFailed as failure:
        return failure.args[0].reason, failure.args[0].desc
    raise AssertionError("the call did not fail")
