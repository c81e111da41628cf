"""The child processes of a test: servers and tools, run for real.

ServerProcess collects the combined output of a server line by line (the
suites wait for and check its lines); Process writes it to a log file (the
database's servers, whose logs are kept in the test's folder).
"""

import signal
import subprocess
import threading
import time
from pathlib import Path

READY_LINE = "Ready to accept request"
# Longest wait for a server to start or stop; far above what any needs.
SERVER_TIMEOUT = 30.0


def sanitizer_env(env):
    """`env` with detect_leaks=0 merged into its ASAN_OPTIONS: when a server is
    built with AddressSanitizer, omniORB and libtango keep allocations alive
    until exit that LeakSanitizer would report as leaks of ours. Memory
    growth of the server itself is measured directly (test_reinit.py)."""
    env = dict(env)
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    return env


class ServerProcess:
    """A server process whose combined output is collected line by line."""

    def __init__(self, argv, name, env, ready=READY_LINE, timeout=SERVER_TIMEOUT):
        self.argv = list(argv)
        self.name = name
        self.lines = []
        self._changed = threading.Condition()
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, text=True, errors="replace",
                                     env=env)
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()
        if ready is not None and not self.wait_for(ready, timeout):
            output = self.output()
            self.kill()
            raise RuntimeError(f"{name} did not print {ready!r} within {timeout} s:\n{output}")

    def _collect(self):
        for line in self.proc.stdout:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for(self, text, timeout=SERVER_TIMEOUT, start=0):
        """True once a line from index `start` on equals or contains `text`."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                if any(text in line for line in self.lines[start:]):
                    return True
                if self.proc.poll() is not None and not self._reader.is_alive():
                    return False
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._changed.wait(min(remaining, 0.2))

    def wait_for_line(self, text, start=0, timeout=SERVER_TIMEOUT):
        """True once a line from index `start` on is exactly `text`.

        The output is collected by a reader thread, so a line the server has
        already written may not be in `lines` yet when a request returns."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while text not in self.lines[start:]:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    return text in self.lines[start:]
                self._changed.wait(min(remaining, 0.2))
            return True

    def output(self):
        with self._changed:
            return "\n".join(self.lines)

    def line_count(self):
        with self._changed:
            return len(self.lines)

    def lines_since(self, start):
        with self._changed:
            return list(self.lines[start:])

    @property
    def alive(self):
        return self.proc.poll() is None

    def stop(self, timeout=SERVER_TIMEOUT):
        """Asks the server to shut down (SIGTERM) and returns its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill()
                raise RuntimeError(f"{self.name} did not stop within {timeout} s:\n{self.output()}")
        self._reader.join(5)
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(SERVER_TIMEOUT)
        self._reader.join(5)


class Process:
    """A child process whose combined output goes to a log file."""

    def __init__(self, args, log_path, env=None, **popen_args):
        self.args = args
        self.log_path = Path(log_path)
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT, env=env, **popen_args)

    def output(self):
        return self.log_path.read_text(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def wait_for_output(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return
            if not self.alive():
                raise AssertionError(f"{self.args[0]} exited with {self.proc.returncode} before "
                                     f"printing {text!r}:\n{self.output()}")
            time.sleep(0.05)
        raise AssertionError(f"{self.args[0]} did not print {text!r} within {timeout} s:\n"
                             f"{self.output()}")

    def stop(self, timeout=15):
        """SIGTERM (a Tango server's normal shutdown), SIGKILL when it hangs; returns the exit status."""
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self._log.close()
        return self.proc.returncode
