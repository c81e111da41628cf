#!/usr/bin/python3
"""A deterministic Tango device for Mensurex to wrap.

Every scalar attribute is read-write and reads back exactly what was last
written (zero, false or empty at start). The device also counts the writes it
receives and logs each written value, so that a test can prove what reached
it - or that nothing did. Its state is set by a command.

Two attributes carry a quality and a time chosen by the test:
- "qualified_scalar" (read-write double) reads back what was written, with
  the quality and time last given to SetReading;
- "pushed_scalar" (a double, never polled; a write is only logged) emits a
  change and an archive event for every value given to PushChange (with the
  quality and time of SetReading), or for each value of a burst started with
  PushBurst;
  it reads as the last event pushed, and ChangeSilentlyAfterNextRead gives
  it a new value, without any event, just after its next read;
- "pushed_setting" (read-write double, never polled) emits a change and an
  archive event at every write, which carry the value written as both the
  reading and the set-point;
- "short_of_setting" (read-write double) reads as one less than what was
  last written: a device that has not reached its set-point.

SetDoubleReading makes "double_scalar" read as any double, a NaN or an
infinity too (a broken sensor's reading), which no write can give it: Tango
refuses such set-points. It is not counted as a write.

Run without a database, like any Tango server:
    MensurexPeer.py inst -nodb -dlist test/peer/1 -ORBendPoint giop:tcp:127.0.0.1:PORT

Start-up options, taken off the command line before Tango reads it, make
the peer a remote that came back changed (each may be given several times):
    --type NAME=TYPE   the scalar NAME has the Tango type TYPE (e.g. DevLong)
    --without NAME     there is no attribute NAME
    --read-only NAME   the scalar NAME is read-only
    --write-log FILE   every write of a scalar is also appended to FILE as it
                       is applied, so that the log outlives a kill of the peer
    --concurrent       reads are served side by side (Tango's NO_SYNC
                       serialisation model; Tango serialises the writes of a
                       device in any model), so that "paced_scalar" shows how
                       many requests a client had in progress at once;
                       Tango then clears a read's value when another read
                       of the attribute starts, so only reads that start
                       together are safe
    --concurrent-writes  the writes of "paced_scalar" spend their pace with
                       the device's monitor let go, so that writes of
                       several clients are in progress side by side, as at a
                       remote that serves them so; the rest of each request
                       is served one at a time (Tango's BY_DEVICE model)
The peer also counts the reads of each scalar (ReadCount), so that a test
can tell what a write of a client cost the remote.
"""

import collections
import os
import sys
import threading
import time

import numpy
import tango
from tango import AttrQuality, AttrWriteType, DevState
from tango.server import Device, attribute, command, run

# Attribute name -> (Tango type, initial value). Together these are every
# numeric scalar type Tango offers, plus the non-numeric kinds Mensurex must
# refuse.
SCALARS = {
    "bool_scalar": (tango.DevBoolean, False),
    "short_scalar": (tango.DevShort, 0),
    "long_scalar": (tango.DevLong, 0),
    "float_scalar": (tango.DevFloat, 0.0),
    "double_scalar": (tango.DevDouble, 0.0),
    "ushort_scalar": (tango.DevUShort, 0),
    "ulong_scalar": (tango.DevULong, 0),
    "long64_scalar": (tango.DevLong64, 0),
    "ulong64_scalar": (tango.DevULong64, 0),
    "uchar_scalar": (tango.DevUChar, 0),
    "string_scalar": (tango.DevString, ""),
    "state_scalar": (tango.CmdArgType.DevState, DevState.ON),
}


def _take_flag(argv, flag):
    """Removes `flag` from argv; whether it was there."""
    if flag not in argv[1:]:
        return False
    argv.remove(flag)
    return True


CONCURRENT = _take_flag(sys.argv, "--concurrent")
CONCURRENT_WRITES = _take_flag(sys.argv, "--concurrent-writes")


def _take_options(argv):
    """Removes the peer's own options from argv; returns (types, without,
    read_only, write_log)."""
    types, without, read_only, write_log = {}, set(), set(), None
    rest = [argv[0]]
    args = iter(argv[1:])
    for arg in args:
        if arg == "--type":
            name, type_name = next(args).split("=", 1)
            types[name] = getattr(tango.CmdArgType, type_name)
        elif arg == "--without":
            without.add(next(args))
        elif arg == "--read-only":
            read_only.add(next(args))
        elif arg == "--write-log":
            write_log = next(args)
        else:
            rest.append(arg)
    argv[:] = rest
    return types, without, read_only, write_log


TYPES, WITHOUT, READ_ONLY, WRITE_LOG = _take_options(sys.argv)
for _name, _type in TYPES.items():
    _initial = False if _type == tango.DevBoolean else 0.0 if _type in (tango.DevFloat, tango.DevDouble) else 0
    SCALARS[_name] = (_type, _initial)
for _name in WITHOUT:
    SCALARS.pop(_name, None)

SLOW_WRITE_SECONDS = 1.5
LATE_REPLY_SECONDS = 1.0
# The qualities of the events of a burst, in turn: every quality that
# carries a value.
BURST_QUALITIES = (AttrQuality.ATTR_VALID, AttrQuality.ATTR_WARNING, AttrQuality.ATTR_ALARM,
                   AttrQuality.ATTR_CHANGING)


class MensurexPeer(Device):
    """Scalars that read back what was written; a write counter and log."""

    def init_device(self):
        Device.init_device(self)
        self._lock = threading.Lock()
        self._values = {name: initial for name, (_, initial) in SCALARS.items()}
        self._spectrum = [0.0]
        self._writes = 0
        self._log = []
        self._reads = collections.Counter()
        self._qualified = 0.0
        self._reading_quality = AttrQuality.ATTR_VALID
        self._reading_time = 0.0  # 0: the time of the read
        self._pushed = (0.0, time.time(), AttrQuality.ATTR_VALID)
        self._burst = None
        self._silent_change = None
        self._failure_text = "the peer fails this attribute"
        self._setting = 0.0
        self._short_of = 0.0
        self._pace = 0.0
        self._paced = 0.0
        self._paced_in_progress = {"read": 0, "write": 0, "any": 0}
        self._paced_most = {"read": 0, "write": 0, "any": 0}
        for name in ("pushed_scalar", "pushed_setting"):
            self.set_change_event(name, True, False)
            self.set_archive_event(name, True, False)
        self.set_state(DevState.ON)
        self.set_status("Peer ready")

    def initialize_dynamic_attributes(self):
        for name, (dtype, _) in SCALARS.items():
            if name in READ_ONLY:
                attr = attribute(name=name, dtype=dtype, access=AttrWriteType.READ, fget=self._read_scalar)
            else:
                attr = attribute(name=name, dtype=dtype, access=AttrWriteType.READ_WRITE,
                                 fget=self._read_scalar, fset=self._write_scalar)
            self.add_attribute(attr)

    def _read_scalar(self, attr):
        with self._lock:
            self._reads[attr.get_name()] += 1
            attr.set_value(self._values[attr.get_name()])

    @command(dtype_in=str, dtype_out=tango.DevLong64)
    def ReadCount(self, name):
        """How many times the scalar `name` was read since the start (or the
        last ResetLog)."""
        with self._lock:
            return self._reads[name]

    def _write_scalar(self, attr):
        value = attr.get_write_value()
        name = attr.get_name()
        with self._lock:
            self._values[name] = value
        self._log_write(name, value)

    @attribute(dtype=(tango.DevDouble,), max_dim_x=16, access=AttrWriteType.READ_WRITE)
    def double_spectrum(self):
        return self._spectrum

    @double_spectrum.write
    def double_spectrum(self, value):
        with self._lock:
            self._spectrum = list(value)
            self._writes += 1
            self._log.append(f"double_spectrum {list(value)!r}")

    @attribute(dtype=tango.DevDouble, access=AttrWriteType.READ_WRITE)
    def invalid_scalar(self):
        """Always read with quality ATTR_INVALID: a reading that holds no value."""
        return 0.0, time.time(), AttrQuality.ATTR_INVALID

    @invalid_scalar.write
    def invalid_scalar(self, value):
        with self._lock:
            self._writes += 1
            self._log.append(f"invalid_scalar {value!r}")

    @attribute(dtype=tango.DevDouble, access=AttrWriteType.READ_WRITE)
    def failing_scalar(self):
        """Never read: fails with the reason PEER_FAILURE and the text of
        SetFailureText, which may hold any character. Writes are logged."""
        tango.Except.throw_exception("PEER_FAILURE", self._failure_text, "MensurexPeer.failing_scalar")

    @failing_scalar.write
    def failing_scalar(self, value):
        self._log_write("failing_scalar", value)

    def _log_write(self, name, value):
        line = f"{name} {value!r}"
        with self._lock:
            self._writes += 1
            self._log.append(line)
            if WRITE_LOG is not None:
                descriptor = os.open(WRITE_LOG, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
                try:
                    os.write(descriptor, (line + "\n").encode())
                finally:
                    os.close(descriptor)

    @command(dtype_in=str)
    def SetFailureText(self, text):
        self._failure_text = text

    def _stamp(self):
        return self._reading_time or time.time()

    @attribute(dtype=tango.DevDouble, access=AttrWriteType.READ_WRITE)
    def qualified_scalar(self):
        """The value last written, with the quality and time of SetReading."""
        with self._lock:
            return self._qualified, self._stamp(), self._reading_quality

    @qualified_scalar.write
    def qualified_scalar(self, value):
        with self._lock:
            self._qualified = value

    @command(dtype_in=(float,))
    def SetReading(self, quality_and_time):
        """[quality, time]: the AttrQuality value (0 VALID, 1 INVALID, 2 ALARM,
        3 CHANGING, 4 WARNING) and the epoch time, 0 for the time of each
        read, of the readings and events of qualified_scalar and pushed_scalar."""
        quality, when = quality_and_time
        with self._lock:
            self._reading_quality = AttrQuality(int(quality))
            self._reading_time = when

    @attribute(dtype=tango.DevDouble, access=AttrWriteType.READ_WRITE)
    def pushed_scalar(self):
        """The last value pushed, with its time and quality: a client that
        reads it to catch up on an event gets that event. A write is logged
        and changes nothing else (no event, no reading)."""
        with self._lock:
            reading = self._pushed
            if self._silent_change is not None:
                self._pushed = (self._silent_change, time.time(), AttrQuality.ATTR_VALID)
                self._silent_change = None
            return reading

    @pushed_scalar.write
    def pushed_scalar(self, value):
        self._log_write("pushed_scalar", value)

    @command(dtype_in=str)
    def SetDoubleReading(self, text):
        """double_scalar reads as float(text) ("nan", "inf", "-inf" or a
        number) from now on."""
        with self._lock:
            self._values["double_scalar"] = float(text)

    @command(dtype_in=float)
    def ChangeSilentlyAfterNextRead(self, value):
        """Right after the next read of pushed_scalar, its value becomes this
        one, with no event: a change whose event a subscriber missed."""
        with self._lock:
            self._silent_change = value

    def _push(self, value, when, quality):
        with self._lock:
            self._pushed = (value, when, quality)
        self.push_change_event("pushed_scalar", value, when, quality)
        self.push_archive_event("pushed_scalar", value, when, quality)

    @attribute(dtype=tango.DevDouble, access=AttrWriteType.READ_WRITE)
    def pushed_setting(self):
        with self._lock:
            return self._setting

    @pushed_setting.write
    def pushed_setting(self, value):
        with self._lock:
            self._setting = value
        # Tango stores the set-point only once this method returns: set now,
        # so that the event carries it.
        self.get_device_attr().get_w_attr_by_name("pushed_setting").set_write_value(value)
        self.push_change_event("pushed_setting", value)
        self.push_archive_event("pushed_setting", value)

    @attribute(dtype=tango.DevDouble, access=AttrWriteType.READ_WRITE)
    def short_of_setting(self):
        with self._lock:
            return self._short_of - 1.0

    @short_of_setting.write
    def short_of_setting(self, value):
        with self._lock:
            self._short_of = value

    @command(dtype_in=float)
    def PushChange(self, value):
        """One change (and archive) event of pushed_scalar with this value."""
        with self._lock:
            when, quality = self._stamp(), self._reading_quality
        self._push(value, when, quality)

    @command(dtype_in=(float,))
    def PushBurst(self, count_rate_and_first_time):
        """[count, rate] or [count, rate, first time]: pushes the values 0, 1,
        ... count-1 of pushed_scalar at `rate` events per second from a thread
        of its own. Event i has the quality QUALITIES[i % 4] and the time
        first time + i/1000 s (1e9 when not given): a burst that must follow
        an earlier one in time starts after that one's last event."""
        count, rate = int(count_rate_and_first_time[0]), count_rate_and_first_time[1]
        first_time = count_rate_and_first_time[2] if len(count_rate_and_first_time) > 2 else 1e9
        self._burst = threading.Thread(target=self._run_burst, args=(count, rate, first_time), daemon=True)
        self._burst.start()

    def _run_burst(self, count, rate, first_time):
        start = time.monotonic()
        for i in range(count):
            delay = start + i / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self._push(float(i), first_time + i / 1000.0, BURST_QUALITIES[i % len(BURST_QUALITIES)])

    @command(dtype_out=bool)
    def BurstRunning(self):
        return self._burst is not None and self._burst.is_alive()

    @attribute(dtype=tango.DevDouble, access=AttrWriteType.READ_WRITE)
    def slow_scalar(self):
        """A double whose writes take SLOW_WRITE_SECONDS before they apply:
        a remote that applies a write after its client gave up waiting."""
        with self._lock:
            return self._values.get("slow_scalar", 0.0)

    @slow_scalar.write
    def slow_scalar(self, value):
        time.sleep(SLOW_WRITE_SECONDS)
        with self._lock:
            self._values["slow_scalar"] = value
            self._writes += 1
            self._log.append(f"slow_scalar {value!r}")

    @attribute(dtype=tango.DevDouble, access=AttrWriteType.READ_WRITE)
    def late_reply_scalar(self):
        """A double whose writes apply at once but are answered only
        LATE_REPLY_SECONDS later: a peer killed meanwhile applied a write
        that its client got no reply to."""
        with self._lock:
            return self._values.get("late_reply_scalar", 0.0)

    @late_reply_scalar.write
    def late_reply_scalar(self, value):
        with self._lock:
            self._values["late_reply_scalar"] = value
        self._log_write("late_reply_scalar", value)
        time.sleep(LATE_REPLY_SECONDS)

    @attribute(dtype=tango.DevLong64)
    def write_count(self):
        with self._lock:
            return self._writes

    @command(dtype_out=(str,))
    def WriteLog(self):
        """One line per write received, in order: attribute name, value."""
        with self._lock:
            return list(self._log) or [""]

    @command
    def ResetLog(self):
        with self._lock:
            self._writes = 0
            self._log = []
            self._reads.clear()
            self._paced_most = {"read": 0, "write": 0, "any": 0}

    @attribute(dtype=tango.DevDouble, access=AttrWriteType.READ_WRITE)
    def paced_scalar(self):
        """A double whose reads and writes each take the time set by SetPace;
        the peer counts the requests in progress at once, and keeps the most
        (MostAtOnce). Writes are logged."""
        with self._lock:
            value = self._paced
        self._paced_end("read")
        return value

    def is_paced_scalar_allowed(self, request):
        # A read waits here, before Tango takes the attribute's buffer for
        # the read itself, so that reads of it can be in progress together
        # (with --concurrent) and each reply stays whole.
        if request == tango.AttReqType.READ_REQ:
            self._paced_begin("read")
        return True

    @paced_scalar.write
    def paced_scalar(self, value):
        # Tango serialises the writes of a device in any model (see
        # --concurrent-writes).
        self._paced_begin("write")
        with self._lock:
            self._paced = value
        self._log_write("paced_scalar", value)
        self._paced_end("write")

    def _paced_begin(self, kind):
        with self._lock:
            for counted in (kind, "any"):
                self._paced_in_progress[counted] += 1
                self._paced_most[counted] = max(self._paced_most[counted], self._paced_in_progress[counted])
            pace = self._pace
        if kind == "write" and CONCURRENT_WRITES:
            # The device's monitor, which Tango holds around a write, let go
            # for the pace.
            with tango.AutoTangoAllowThreads(self):
                time.sleep(pace)
        else:
            time.sleep(pace)

    def _paced_end(self, kind):
        with self._lock:
            for counted in (kind, "any"):
                self._paced_in_progress[counted] = max(0, self._paced_in_progress[counted] - 1)

    @command(dtype_in=float)
    def SetPace(self, seconds):
        """How long each read and each write of paced_scalar takes."""
        with self._lock:
            self._pace = seconds

    @command(dtype_in=str, dtype_out=tango.DevLong)
    def MostAtOnce(self, kind):
        """The most reads ("read"), writes ("write") or both ("any") of
        paced_scalar that were in progress at once since the start (or the
        last ResetLog)."""
        with self._lock:
            return self._paced_most[kind]

    @command(dtype_in=tango.CmdArgType.DevState)
    def SetState(self, state):
        self.set_state(state)


def _serve_side_by_side():
    tango.Util.instance().set_serial_model(tango.SerialModel.NO_SYNC)


if __name__ == "__main__":
    run((MensurexPeer,), post_init_callback=_serve_side_by_side if CONCURRENT else None)
