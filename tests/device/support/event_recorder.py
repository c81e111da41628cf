"""A PyTango subscriber that records the events of one attribute."""

import threading
import time

import tango


class Recorded:
    """One event as received: a value with its quality and time, or an error."""

    def __init__(self, event):
        self.kind = event.event
        self.error = event.errors[0].reason if event.err else None
        # What the error said, for the message of a check that fails on it.
        self.description = event.errors[0].desc if event.err else None
        value = None if event.err else event.attr_value
        self.value = None if value is None else value.value
        self.w_value = None if value is None else value.w_value
        self.quality = None if value is None else value.quality
        self.time = None if value is None else value.time.totime()

    def __repr__(self):
        return f"<{self.kind} {self.error or (self.value, str(self.quality), self.time)}>"


class EventRecorder:
    """Subscribes to events of `attribute` of `proxy` and keeps every one."""

    def __init__(self, proxy, attribute, *event_types):
        self.proxy = proxy
        self._events = []
        self._changed = threading.Condition()
        self._ids = [proxy.subscribe_event(attribute, kind, self._push) for kind in event_types]

    def _push(self, event):
        with self._changed:
            self._events.append(Recorded(event))
            self._changed.notify_all()

    def events(self, kind=None):
        with self._changed:
            return [e for e in self._events if kind is None or e.kind == kind]

    def values(self, kind=None):
        return [e.value for e in self.events(kind) if e.error is None]

    def clear(self):
        with self._changed:
            self._events.clear()

    def wait_for(self, condition, timeout=15.0):
        """True once condition(events) holds for the events received so far."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not condition(list(self._events)):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._changed.wait(min(remaining, 0.2))
            return True

    def wait_for_value(self, value, kind=None, timeout=15.0):
        return self.wait_for(lambda events: any(e.error is None and e.value == value
                                                and (kind is None or e.kind == kind) for e in events),
                             timeout)

    def wait_until_live(self, push, converted, first, tries=10, each=1.0):
        """Pushes first, first + 1, ... through push(value) until the event of
        one arrives (its value converted(value)), at most `tries` times, each
        waited for `each` seconds. The first event of a subscription is a
        reading; the server's publisher drops what it publishes before it has
        taken the new subscriber in (a ZeroMQ subscription travels to it by
        itself), which a loaded machine delays past the next push. Each push
        is a new value, so that none is a repeat the server would not send."""
        for step in range(tries):
            push(first + step)
            if self.wait_for_value(converted(first + step), timeout=each):
                return True
        return False

    def close(self):
        for event_id in self._ids:
            try:
                self.proxy.unsubscribe_event(event_id)
            except tango.DevFailed:
                pass
        self._ids = []


def without_repeats(events):
    """The events with consecutive exact repeats dropped: Tango's client
    library delivers an event again when it re-reads an attribute to catch up
    on a gap in the event numbers (at the first event after a subscription,
    for instance)."""
    kept = []
    for e in events:
        key = (e.error, e.value, e.quality, e.time)
        if not kept or key != (kept[-1].error, kept[-1].value, kept[-1].quality, kept[-1].time):
            kept.append(e)
    return kept
