"""Keepalive frees the slots of clients that vanished, as a pulled cable leaves them: four PyVISA
sessions from another host of the test's own network (a network namespace joined to the server's
by a veth pair) take every slot of korvan12-scpi --max-clients 4; then that host's end of the
link goes down and its client process is killed, so no FIN or reset ever reaches the server.
With no other client asking for a slot (one would take the slot of a client silent for 30 s),
keepalive gives up on the four about two minutes after they vanished (60 s of silence, then six
probes 10 s apart), and a fifth PyVISA session, on the server's host, is answered. While the four
were still there and busy, a fifth was reset at once. Takes about 2 minutes; run once, on the
normal build.
Usage: check-scpi-keepalive.py PATH/korvan12-scpi"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab_network  # noqa: E402
from scpi_server import Server  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's, with python3-pyvisa and python3-pyvisa-py
SERVER = "192.0.2.1"  # TEST-NET-1, inside the test's own namespaces only
FAR = "192.0.2.20"

program = os.path.abspath(sys.argv[1])
lab_network.enter(((PYTHON, "python3"),))
try:
    import pyvisa
except ImportError:
    lab_network.skip("PyVISA is missing; install python3-pyvisa and python3-pyvisa-py "
                     "(scripts/install-deps.sh does)")

failures = []


def check(what, condition, detail=""):
    """Prints the row; what it saw only when it fails."""
    print(("ok   " if condition else "FAIL ") + what + (f": {detail}" if detail and not condition
                                                        else ""), flush=True)
    if not condition:
        failures.append(what)


def run(*command):
    subprocess.run(command, check=True)


lab = lab_network.Lab(SERVER)
far_end = lab_network.INTERFACE + "-far"
# The other host: the far end of the lab link, in a namespace of its own.
run("ip", "netns", "add", "far")
run("ip", "link", "set", far_end, "netns", "far")
run("ip", "-n", "far", "address", "add", f"{FAR}/24", "dev", far_end)
run("ip", "-n", "far", "link", "set", far_end, "up")
run("ip", "-n", "far", "link", "set", "lo", "up")

server = Server(program, "--allow", "192.0.2.0/24", "--max-clients", "4",
                listen=(f"{SERVER}:5025", "127.0.0.1:5025"))
CLIENTS = f"""
import sys, pyvisa
manager = pyvisa.ResourceManager("@py")
sessions = [manager.open_resource("TCPIP0::{SERVER}::5025::SOCKET", read_termination="\\n",
                                  write_termination="\\n", timeout=5000) for _ in range(4)]
print(all(s.query("*IDN?").startswith("KORVAN,") for s in sessions), flush=True)
sys.stdin.read()  # until it is killed
"""
far = subprocess.Popen(["ip", "netns", "exec", "far", PYTHON, "-c", CLIENTS],
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
manager = pyvisa.ResourceManager("@py")
fifth = None
try:
    check("four sessions from the other host are served", far.stdout.readline().strip() ==
          "True")
    check("the server logs them", server.log().count(f"{FAR}:") >= 4, server.log())

    try:
        early = manager.open_resource("TCPIP0::127.0.0.1::5025::SOCKET", read_termination="\n",
                                      write_termination="\n", timeout=60_000)
        try:
            refused = early.query("*IDN?")
        finally:
            early.close()
    except Exception as error:  # pyvisa-py lets the socket's reset through
        refused = f"{type(error).__name__}: {error}"
    check("a fifth session is reset at once while the four are busy",
          "reset" in refused.lower() or "broken pipe" in refused.lower(), refused)

    # The cable is pulled: the far end goes down, then its client process dies unheard.
    run("ip", "-n", "far", "link", "set", far_end, "down")
    vanished = time.monotonic()
    far.kill()
    far.wait(timeout=10)

    # Each of the four ends as keepalive ends a connection whose peer is gone: the kernel's
    # ETIMEDOUT, not a close or a reset from the client.
    ended = rf"{re.escape(FAR)}:\d+ disconnected: Connection timed out"
    deadline = time.monotonic() + 200
    while len(re.findall(ended, server.log())) < 4 and time.monotonic() < deadline:
        time.sleep(0.5)
    freed = time.monotonic() - vanished
    check(f"the log gives each of the four vanished clients keepalive's end ({freed:.0f} s after "
          "they vanished)", len(re.findall(ended, server.log())) == 4, server.log())
    fifth = manager.open_resource("TCPIP0::127.0.0.1::5025::SOCKET", read_termination="\n",
                                  write_termination="\n", timeout=5000)
    answer = fifth.query("*IDN?").strip()
    check("then a fifth session is answered", answer.startswith("KORVAN,KORVAN-12,"), answer)
    check("and is served on", fifth.query("*OPC?").strip() == "1")
finally:
    if far.poll() is None:
        far.kill()
    if fifth is not None:
        fifth.close()
    manager.close()
    status = server.stop()
    lab.close()
check("SIGTERM ends the server with status 0", status == 0, str(status))
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
