"""korvan12-scope --connect (offscreen) against a server that misbehaves, one way at a time: an
answer that never ends its line, one that trickles, a 100 MB error text, counts of 10^18, control
and right-to-left-override characters, times that are NaN, negative or going back. Each time the
view stays under 150 MB, says what it refused in one line (escaped, cut), and ends within 2 s of
SIGTERM, also in the middle of an answer.

Usage: check-scope-hostile-server.py KORVAN12_SCOPE [--sanitized]
(--sanitized: a build with the sanitizers, whose memory is not the program's own to bound)"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

scope_program = sys.argv[1]
sanitized = "--sanitized" in sys.argv[2:]
failures = []
MEMORY_KIB = 150 * 1024


def check(what, condition, detail=""):
    shown = detail if not condition or len(detail) < 100 else detail[:100] + "..."
    print(("ok   " if condition else "FAIL ") + what + (f": {shown}" if shown else ""), flush=True)
    if not condition:
        failures.append(what)


def wait_for(condition, seconds=20.0):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


PLACE = b"SYST:MOD:PORT?;ADDR?;:INP?;:VOLT:RANG?;:SOUR:VOLT:RANG?"
GOOD_PLACE = b"LPT1;144;A;1.000000E+01;1.000000E+01\n"
GOOD_OUTPUT = b"2048;0.000000E+00;1.000000E+01\n"
OUTPUT = b"SOUR:COUN?;VOLT?;VOLT:RANG?"


def follow(readings, count=None):
    """A DATA:FOLL? answer of readings given as (seconds, value) text pairs."""
    fields = ["2", "100.000000", "1", "1.000000E-03", "1", str(len(readings) if count is None
                                                               else count)]
    for seconds, value in readings:
        fields += [seconds, value, "144", "A", "10"]
    return (",".join(fields) + "\n").encode()


class Hostile:
    """A server on loopback that answers the view's first queries as korvan12-scpi does, then one
    of them as the mode has it."""

    def __init__(self, mode):
        self.mode = mode
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.sent = 0
        self.connected = []  # when each connection came, on the monotonic clock
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connected.append(time.monotonic())
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _send(self, connection, data):
        connection.sendall(data)
        self.sent += len(data)

    def _serve(self, connection):
        buffer = b""
        try:
            while not self.stopping:
                chunk = connection.recv(65536)
                if not chunk:
                    return
                buffer += chunk
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    self._answer(connection, line)
        except OSError:
            pass
        finally:
            connection.close()

    def _answer(self, connection, line):
        mode = self.mode
        if mode == "endless" and line == PLACE:
            block = b"9" * 65536
            while not self.stopping:
                self._send(connection, block)
        if mode == "trickle" and line == PLACE:
            while not self.stopping:
                self._send(connection, b"L")
                time.sleep(0.01)
        if mode == "huge error":
            text = b'-100,"' + b"x" * (100 * 1024 * 1024) + b'"\n'
            self._send(connection, text)
            return
        if mode == "control" and line == PLACE:
            self._send(connection, "LPT1\x1b[2J\u202eevil\u202c;144;A;1.0E+01;1.0E+01\n"
                       .encode())
            return
        if line == PLACE:
            self._send(connection, GOOD_PLACE)
        elif line == OUTPUT:
            self._send(connection, GOOD_OUTPUT)
        elif line.startswith(b"DATA:POIN?"):
            self._send(connection, b"1000000000000000000\n")
        elif line.startswith(b"DATA:FOLL?"):
            self._follow(connection, line)
        elif line.startswith(b"INIT:YIEL") or line.startswith(b"ABOR:YIEL"):
            pass
        else:
            self._send(connection, b'0,"No error"\n')

    def _follow(self, connection, line):
        """The readings' answer as the mode has it, then the output as the view asks it."""
        mode = self.mode
        if line.startswith(b"DATA:FOLL? MAX"):
            text = follow([], 0)
        elif mode == "points":
            text = follow([], 10 ** 18)
        elif mode == "nan":
            text = follow([("100.0", "1.0"), ("nan", "1.0")])
        elif mode == "negative":
            text = follow([("-1.5", "1.0")])
        elif mode == "going back":
            text = follow([("100.5", "1.0"), ("100.1", "1.0")])
        elif mode == "nan value":
            text = follow([("100.5", "nan")])
        else:
            text = follow([], 0)
        text = text.rstrip(b"\n")
        if line.endswith(b";:" + OUTPUT):
            text += b";" + GOOD_OUTPUT.rstrip(b"\n")
        self._send(connection, text + b"\n")

    def stop(self):
        self.stopping = True
        self.listener.close()


def memory_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as status:
            return int(re.search(key + r":\s+(\d+)", status.read()).group(1))
    except (OSError, AttributeError):
        return 0


# mode: what the view's line says of it (a fragment), and whether SIGTERM comes while the
# server is still sending (the view must not wait for the answer's end).
CASES = [
    ("endless", "sent a line longer than 256 KiB", False),
    ("trickle", "did not end its answer in time", True),
    ("huge error", "sent a line longer than 256 KiB", False),
    ("points", "with no state, time, run, interval, first and count", False),
    ("control", "with no port, address, input and ranges", False),
    ("nan", "not a time, value, address", False),
    ("negative", "not a time, value, address", False),
    ("going back", "taken before the one before it", False),
    ("nan value", "not a time, value, address", False),
]

with tempfile.TemporaryDirectory() as home:
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home,
                       XDG_CONFIG_HOME=os.path.join(home, ".config"))
    for mode, said, midway in CASES:
        server = Hostile(mode)
        scope = subprocess.Popen([scope_program, "--connect", f"127.0.0.1:{server.port}"],
                                 stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 env=environment)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(scope.stderr), daemon=True)
        reader.start()
        told = lambda: [l.decode("utf-8", "replace") for l in lines  # noqa: E731
                        if l.startswith(b"korvan12-scope: ")]
        check(f"{mode}: the view says what it refused",
              wait_for(lambda: any(said in l for l in told())), "".join(told()))
        if mode == "points":
            # Tried again later each time, as the port keeper tries a port (0.5 s, 1 s, 2 s):
            # each wait at least half as long again as the one before.
            check("points: the view tries again", wait_for(lambda: len(server.connected) >= 4))
            gaps = [b - a for a, b in zip(server.connected, server.connected[1:])][:3]
            check("points: and waits longer each time",
                  all(later > 1.5 * earlier for earlier, later in zip(gaps, gaps[1:])),
                  ", ".join(f"{gap:.2f} s" for gap in gaps))
        # Let it try again a few times (0.5 s, 1 s, ...) while the server goes on.
        deadline = time.monotonic() + 3
        most = 0
        while time.monotonic() < deadline and scope.poll() is None:
            most = max(most, memory_kib(scope.pid, "VmRSS"))
            time.sleep(0.05)
        high = memory_kib(scope.pid, "VmHWM")
        if not sanitized:
            check(f"{mode}: the view stays under 150 MB", max(most, high) < MEMORY_KIB,
                  f"{max(most, high)} KiB at most")
        check(f"{mode}: still running", scope.poll() is None)
        texts = b"".join(lines)
        check(f"{mode}: no control or bidi character reaches its words",
              not re.search(rb"[\x00-\x08\x0b-\x1f\x7f]|\xe2\x80[\xaa-\xae]", texts),
              repr(texts[-200:]))
        check(f"{mode}: each refusal said once, not at every try",
              len(told()) == len(set(told())) and len(told()) <= 2, "".join(told()))
        if mode == "control":
            check("control: the characters are shown escaped",
                  any("LPT1\\x1B[2J\\u202Eevil\\u202C" in l for l in told()), "".join(told()))
        if midway:
            sent = server.sent
            check(f"{mode}: SIGTERM comes in the middle of an answer (it trickles on)",
                  wait_for(lambda: server.sent > sent + 10))
        started = time.monotonic()
        scope.send_signal(signal.SIGTERM)
        try:
            status = scope.wait(timeout=10)
        except subprocess.TimeoutExpired:
            scope.kill()
            status = scope.wait()
        took = time.monotonic() - started
        # The bound on the end, checked generously as an upper bound: not a benchmark.
        check(f"{mode}: ends within 2 s of SIGTERM", took < 2.0 and status == 0,
              f"{took:.2f} s, status {status}")
        server.stop()

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
