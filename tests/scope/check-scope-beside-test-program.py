"""A test program drives korvan12-scpi with PyVISA, as docs/scpi.md shows, while one and then two
live views (the real korvan12-scope --connect, offscreen) watch the same server: every reading of
its runs is its own, its settings are taken, MEAS? reads the input it set, and the views send
nothing but what watching needs. After a restart of the server both views are back, each having
said so in a few lines, not one a second.

Usage: check-scope-beside-test-program.py KORVAN12_SCPI KORVAN12_SCOPE"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scpi"))
from scpi_server import Server  # noqa: E402

try:
    import pyvisa
except ImportError:
    print("SKIPPED: PyVISA is missing; install python3-pyvisa and python3-pyvisa-py "
          "(scripts/install-deps.sh does)")
    sys.exit(77)

scpi_program, scope_program = sys.argv[1], sys.argv[2]
failures = []


def check(what, condition, detail=""):
    shown = detail if not condition or len(detail) < 80 else ""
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


class Scope:
    """korvan12-scope --connect on Qt's offscreen platform, with settings of its own."""

    def __init__(self, port, home):
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home,
                           XDG_CONFIG_HOME=os.path.join(home, ".config"))
        self.process = subprocess.Popen([scope_program, "--connect", f"127.0.0.1:{port}"],
                                        stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        env=environment, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.reader.join(timeout=5)
        return status


def peers(server):
    """The connections in the order they came: "127.0.0.1:PORT"."""
    return re.findall(r"^(\S+) connected \(", server.log(), re.M)


def messages(server, peer):
    return re.findall(r"^" + re.escape(peer) + r" < (.*)$", server.log(), re.M)


def follows(server, peer):
    return sum(m.startswith("DATA:FOLL?") for m in messages(server, peer))


# What watching takes: the module's name and settings, the output, the followed readings, a run
# of its own that gives way and its end. A setting the user did not make, an ABORt of any run or
# a DATA:REMove? would be a view taking from the test program.
WATCHING = re.compile(r"^(SYST:MOD:PORT\?;ADDR\?;:INP\?;:VOLT:RANG\?;:SOUR:VOLT:RANG\?"
                      r"|SOUR:COUN\?;VOLT\?;VOLT:RANG\?"
                      r"|DATA:FOLL\? (MAX|\d+),\d+;:SOUR:COUN\?;VOLT\?;VOLT:RANG\?"
                      r"|INIT:YIEL \d+,[0-9.e-]+"
                      r"|ABOR:YIEL)$")


def start_scopes(server, count, home):
    scopes = []
    for _ in range(count):
        known = len(peers(server))
        scopes.append(Scope(server.port, home))
        check("a view connects", wait_for(lambda: len(peers(server)) > known), server.log()[-400:])
    views = peers(server)[-count:]
    for peer in views:
        check(f"the view at {peer} traces (follows the readings)",
              wait_for(lambda: follows(server, peer) >= 3), server.log()[-400:])
    return scopes, views


def test_program(server, views, label):
    manager = pyvisa.ResourceManager("@py")
    k = manager.open_resource(f"TCPIP0::127.0.0.1::{server.port}::SOCKET",
                              read_termination="\n", write_termination="\n", timeout=5000)
    try:
        # The documented example's settings: taken, though a view watches.
        k.write("*RST;*CLS")
        k.write("SOUR:VOLT:RANG 10;:SOUR:VOLT 2.5")
        k.write("INP B;:VOLT:RANG 4")
        measured = float(k.query("MEAS?"))
        check(f"{label}: MEAS? reads input B, the output it set", abs(measured - 2.5) < 0.005,
              str(measured))
        check(f"{label}: its settings are taken", k.query("SYST:ERR?") == '0,"No error"')
        check(f"{label}: and stay", k.query("INP?;:VOLT:RANG?;:SOUR:VOLT?") ==
              "B;4.000000E+00;" + k.query("SOUR:VOLT?"))

        # The documented run: every reading its own.
        before = {peer: follows(server, peer) for peer in views}
        k.timeout = 5000 + 2000
        k.write("ABOR;:SAMP:COUN 2000;TIM 0.001;:INIT")
        check(f"{label}: *OPC? answers once the run is over", k.query("*OPC?") == "1")
        readings = k.query("FETC?").split(",")
        check(f"{label}: FETC? gives every one of the 2000 readings", len(readings) == 2000,
              str(len(readings)))
        check(f"{label}: each reads the output on input B",
              all(abs(float(r) - measured) < 0.005 for r in readings))
        check(f"{label}: no error meanwhile", k.query("SYST:ERR?") == '0,"No error"')
        for peer in views:
            check(f"{label}: the view at {peer} followed the run meanwhile",
                  follows(server, peer) > before[peer])
        k.timeout = 5000

        # The example's other runs: READ? in a block, a polled run that ends, *OPC?.
        k.write("SAMP:COUN 100;TIM 0.01;:FORM REAL,32")
        k.timeout = 5000 + 1000 * 99 * 0.01
        run = k.query_binary_values("READ?", datatype="f", is_big_endian=True)
        check(f"{label}: READ? gives its 100 readings", len(run) == 100, str(len(run)))
        k.write("FORM ASC;:SAMP:COUN 300;TIM 0.01;:INIT")
        deadline = time.monotonic() + 20
        while int(k.query("STAT:OPER:COND?")) & 16 and time.monotonic() < deadline:
            time.sleep(0.2)
        check(f"{label}: a polled run ends though a view watches",
              not int(k.query("STAT:OPER:COND?")) & 16)
        check(f"{label}: and FETC? gives its 300", len(k.query("FETC?").split(",")) == 300)
        k.write("SAMP:COUN 100;:INIT")
        check(f"{label}: *OPC? then FETC? give 100",
              (k.query("*OPC?"), len(k.query("FETC?").split(","))) == ("1", 100))
        k.timeout = 5000
        check(f"{label}: no error in the whole session", k.query("SYST:ERR?") == '0,"No error"')
    finally:
        k.close()
        manager.close()


def watched_only(server, views, label):
    for peer in views:
        sent = messages(server, peer)
        other = [m for m in sent if not WATCHING.match(m)]
        check(f"{label}: the view at {peer} sent only what watching needs ({len(sent)} messages)",
              not other, str(other[:5]))


with tempfile.TemporaryDirectory() as home:
    for count in (1, 2):
        label = f"{count} view{'s' if count > 1 else ''}"
        server = Server(scpi_program, "--verbose")
        scopes, views = start_scopes(server, count, home)
        test_program(server, views, label)
        watched_only(server, views, label)
        if count == 2:
            # A restart of the server: both views come back, neither holds the other off.
            port = server.port
            check("the server stops", server.stop() == 0)
            lines_before = [len(s.lines) for s in scopes]
            server = Server(scpi_program, "--verbose", listen=(f"127.0.0.1:{port}",))
            check("both views connect again", wait_for(lambda: len(peers(server)) >= 2, 30),
                  server.log()[-400:])
            views = peers(server)[:2]
            for peer in views:
                check(f"after the restart the view at {peer} traces",
                      wait_for(lambda: follows(server, peer) >= 3), server.log()[-400:])
            for scope, before in zip(scopes, lines_before):
                said = scope.lines[before:]
                check("each view said the loss and the return in a few lines",
                      1 <= len(said) <= 4, "".join(said))
            test_program(server, views, "2 views after a restart")
            watched_only(server, views, "2 views after a restart")
        for scope in scopes:
            check("the view ends on SIGTERM", scope.stop() == 0, "".join(scope.lines[-5:]))
        server.stop()

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
