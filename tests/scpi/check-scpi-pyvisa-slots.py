"""A PyVISA session (Debian's python3-pyvisa with python3-pyvisa-py) against korvan12-scpi --sim
while four raw sockets, served and then silent for less than the 30 s after which an idle client
gives way, take every slot: its open or its first query fails at once, with a reset, instead of
waiting unanswered for its timeout; the four are served on, and once one of them leaves, the next
session is answered. Who gives way after 30 s is the in-process tests' (on a clock of their own).
Usage: check-scpi-pyvisa-slots.py PATH/korvan12-scpi"""
import re
import socket
import sys
import time

from scpi_server import Server

try:
    import pyvisa
except ImportError:
    print("SKIPPED: PyVISA is missing; install python3-pyvisa and python3-pyvisa-py "
          "(scripts/install-deps.sh does)")
    sys.exit(77)

failures = []


def check(what, condition, detail=""):
    """Prints the row; what it saw only when it fails."""
    print(("ok   " if condition else "FAIL ") + what + (f": {detail}" if detail and not condition
                                                        else ""), flush=True)
    if not condition:
        failures.append(what)


def ask(sock, message):
    sock.sendall(message.encode() + b"\n")
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = sock.recv(4096)
        if not chunk:
            return None
        answer += chunk
    return answer.decode().strip()


# Longer than any wait the server could impose here, so that a session left hanging shows as a
# VISA timeout, not as a failure of its own.
PATIENCE_MS = 60_000

server = Server(sys.argv[1], "--max-clients", "4")
resource = f"TCPIP0::127.0.0.1::{server.port}::SOCKET"
manager = pyvisa.ResourceManager("@py")
idle = []
try:
    for _ in range(4):
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        idle.append(sock)
        check("a raw socket is served", (ask(sock, "*IDN?") or "").startswith("KORVAN,KORVAN-12,"))

    # The fifth: open and first query. Either may see the reset; a VISA timeout is the failure.
    outcome = None
    try:
        fifth = manager.open_resource(resource, read_termination="\n", write_termination="\n",
                                      timeout=PATIENCE_MS, open_timeout=PATIENCE_MS)
        try:
            outcome = "answered: " + fifth.query("*IDN?").strip()
        finally:
            fifth.close()
    except pyvisa.errors.VisaIOError as error:
        outcome = ("timed out: " if error.error_code == pyvisa.constants.StatusCode.error_timeout
                   else "failed: ") + str(error)
    except Exception as error:  # pyvisa-py lets the socket's own error through
        outcome = f"failed: {type(error).__name__}: {error}"
    print(f"     the fifth session {outcome}", flush=True)
    check("the fifth session's open or first query fails, never left hanging",
          outcome.startswith("failed: "), outcome)
    check("with a reset", "reset" in outcome.lower() or "broken pipe" in outcome.lower(), outcome)
    deadline = time.monotonic() + 30
    refusal = r"127\.0\.0\.1:\d+ refused: all 4 connections busy, none idle for 30 s \(--max-clients\)"
    while not re.search(refusal, server.log()) and time.monotonic() < deadline:
        time.sleep(0.05)
    check("the log says it was refused and why", re.search(refusal, server.log()) is not None,
          server.log())
    check("the four are served on",
          all((ask(sock, "*OPC?") or "") == "1" for sock in idle))

    # One of the four leaves: its slot goes to the next session.
    ended = server.log().count(" disconnected")
    idle.pop().close()
    deadline = time.monotonic() + 30
    while server.log().count(" disconnected") == ended and time.monotonic() < deadline:
        time.sleep(0.05)
    session = manager.open_resource(resource, read_termination="\n", write_termination="\n",
                                    timeout=5000)
    try:
        identity = session.query("*IDN?").strip()
        check("once one of the four leaves, the next session is answered",
              identity.startswith("KORVAN,KORVAN-12,"), identity)
        check("and served on", session.query("*OPC?").strip() == "1")
    finally:
        session.close()
finally:
    for sock in idle:
        sock.close()
    manager.close()
    status = server.stop()
check("SIGTERM ends the server with status 0", status == 0, str(status))
check("the log says when the slots were all taken",
      "limit of 4 connections reached: a new client takes the slot of one idle for 30 s, or is "
      "refused" in server.log(), server.log())
sys.exit(1 if failures else 0)
