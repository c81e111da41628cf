#!/usr/bin/python3
"""PyConverter: the conversion device as a Tango user would write it in Python.

It does the same job as a Mensurex device, with the same device properties:
reading "Value" reads the remote attribute AttributeName_read and evaluates
Expression_read with Variable_name standing for the raw reading; writing
"Value" evaluates Expression_write with the variable standing for the
set-point and writes the result to AttributeName_write. The expressions are
compiled once at initialisation, as Python code, so they must use a syntax
that Python and the engine share (2*x+1, (x-1)/2, ...).

    PyConverter.py <instance> [Tango options]
"""

import math

import tango
from tango import AttrWriteType, DevState
from tango.server import Device, attribute, device_property, run

# Names an expression may use besides its variable.
_MATH_NAMES = {name: getattr(math, name) for name in dir(math) if not name.startswith("_")}
_MATH_NAMES["__builtins__"] = {}


class PyConverter(Device):
    AttributeName_read = device_property(dtype=str, default_value="")
    AttributeName_write = device_property(dtype=str, default_value="")
    Expression_read = device_property(dtype=str, default_value="x")
    Expression_write = device_property(dtype=str, default_value="x")
    Variable_name = device_property(dtype=str, default_value="x")

    def init_device(self):
        super().init_device()
        self._read_proxy = tango.AttributeProxy(self.AttributeName_read)
        self._write_proxy = tango.AttributeProxy(self.AttributeName_write)
        self._read_code = compile(self.Expression_read, "Expression_read", "eval")
        self._write_code = compile(self.Expression_write, "Expression_write", "eval")
        self.set_state(DevState.ON)

    def _evaluate(self, code, x):
        return float(eval(code, _MATH_NAMES, {self.Variable_name: x}))

    Value = attribute(dtype=float, access=AttrWriteType.READ_WRITE)

    def read_Value(self):
        return self._evaluate(self._read_code, float(self._read_proxy.read().value))

    def write_Value(self, setpoint):
        self._write_proxy.write(self._evaluate(self._write_code, setpoint))


if __name__ == "__main__":
    run((PyConverter,))
