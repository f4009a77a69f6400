"""korvan12-scpi over VXI-11, driven by Debian's pyvisa-py on an INSTR resource and by lxi-tools,
in a network of the test's own with Debian's rpcbind on its port 111, so that the clients find the
core channel as a lab's do, without being given a port."""
import re
import socket
import subprocess
import sys
import threading

import lab_network
from scpi_server import Server

lab_network.enter((("rpcbind", "rpcbind"), ("rpcinfo", "rpcbind"), ("lxi", "lxi-tools")))

try:
    import pyvisa
except ImportError:
    lab_network.skip("PyVISA is missing; install python3-pyvisa and python3-pyvisa-py "
                     "(scripts/install-deps.sh does)")

failures = []


def check(what, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + what + (f": {detail}" if detail else ""))
    if not condition:
        failures.append(what)


def raw_query(port, text):
    """One query on the raw socket, as a line-based client sends it."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        raw.sendall(text.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = raw.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.decode().strip()


def measuring():
    """Whether a run of samples goes: OPERation's measuring bit, asked on the raw socket."""
    return int(raw_query(server.port, "STAT:OPER:COND?")) & 16 != 0


LAB = "192.0.2.7"
lab = lab_network.Lab(LAB)
lab.start_rpcbind()
# VXI-11 on every address, the lab's allowed, so that lxi discover's broadcast finds it there.
server = Server(sys.argv[1], "--vxi11", "0.0.0.0:0", "--allow", "192.0.2.0/24",
                "--max-clients", "6")
manager = pyvisa.ResourceManager("@py")
try:
    log = server.log()
    core = int(re.search(r"VXI-11 \(core channel\) on 0\.0\.0\.0:(\d+)", log).group(1))
    abort = int(re.search(r"VXI-11 \(abort channel\) on 0\.0\.0\.0:(\d+)", log).group(1))
    check("both programs are registered with rpcbind", "registered with rpcbind" in log)
    listing = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True,
                             text=True).stdout
    check("rpcbind lists the core channel's program at its port",
          re.search(rf"^\s*395183\s+1\s+tcp\s+{core}\s*$", listing, re.M) is not None)
    check("rpcbind lists the abort channel's program at its port",
          re.search(rf"^\s*395184\s+1\s+tcp\s+{abort}\s*$", listing, re.M) is not None, listing)

    first = manager.open_resource("TCPIP0::127.0.0.1::inst0::INSTR", timeout=5000)
    identity = first.query("*IDN?")
    check("*IDN? over VXI-11 names the module", identity.startswith("KORVAN,KORVAN-12,0,")
          and identity.endswith("\n"), repr(identity))
    volts = float(first.query("MEAS:VOLT?"))
    check("MEAS:VOLT? over VXI-11 reads input A", -10 < volts < 10, str(volts))
    # A setting made over the link is the instrument's: a raw connection reads it back.
    first.write("SOUR:VOLT:RANG 4;:SOUR:VOLT 1.25")
    check("a setting over VXI-11 is the instrument's", abs(float(raw_query(
        server.port, "SOUR:VOLT?")) - 1.25) < 0.002)
    first.write("FOO:BAR?")
    error = first.query("SYST:ERR?").strip()
    check("a link has its own error queue, as a connection has",
          error.startswith('-113,"Undefined header') and
          raw_query(server.port, "SYST:ERR?") == '0,"No error"', error)

    # Device clear during a run: it ends the run of the link that clears, never another's.
    second = manager.open_resource("TCPIP0::127.0.0.1::inst0::INSTR", timeout=5000)
    first.write("SAMP:COUN 100000;TIM 0.01;:INIT")
    check("a run started over VXI-11 goes", measuring())
    second.clear()
    check("another session's clear leaves the run going", measuring())
    first.clear()
    check("the owner's clear ends its run", not measuring())
    check("the cleared session is served at once after",
          first.query("*IDN?").startswith("KORVAN,KORVAN-12,0,"))

    # The status byte out of band: read_stb, without a query in the message stream.
    first.write("*CLS;*ESE 1;*SRE 32;*OPC")
    stb = first.read_stb()
    check("read_stb gives the event summary and RQS", stb == 0x60, hex(stb))
    first.write("*CLS")
    check("read_stb after *CLS", first.read_stb() == 0)

    # lock_excl from one session keeps the other out until unlock.
    first.lock_excl()
    level = raw_query(server.port, "SOUR:VOLT?")
    # pyvisa-py 0.5 reports every error of device_write as an I/O error, the lock's too.
    try:
        second.write("SOUR:VOLT 0.5")
        locked_out = False
    except pyvisa.errors.VisaIOError as error:
        locked_out = error.error_code == pyvisa.constants.StatusCode.error_io
    check("while one session holds the lock another's write is refused", locked_out and
          raw_query(server.port, "SOUR:VOLT?") == level)
    check("a raw connection's setting gets -221 meanwhile",
          raw_query(server.port, "SOUR:VOLT 0.5;:SYST:ERR?").startswith("-221,"))
    check("the lock holder still sets", first.write("SOUR:VOLT 1.0") and
          abs(float(raw_query(server.port, "SOUR:VOLT?")) - 1.0) < 0.002)
    first.unlock()
    second.write("SOUR:VOLT 0.5")
    check("after unlock the other session's setting applies",
          abs(float(raw_query(server.port, "SOUR:VOLT?")) - 0.5) < 0.002)
    second.close()
    first.close()

    # lxi-tools' default transport is VXI-11: found through rpcbind too.
    lxi = subprocess.run(["lxi", "scpi", "-a", "127.0.0.1", "*IDN?"], capture_output=True,
                         text=True, timeout=30)
    check("lxi scpi asks *IDN? over VXI-11", lxi.stdout.startswith("KORVAN,KORVAN-12,0,"),
          lxi.stdout + lxi.stderr)

    # lxi discover broadcasts the portmapper's GETPORT on each interface and asks *IDN? over
    # VXI-11 of every instrument that answers.
    found = subprocess.run(["lxi", "discover", "-t", "2"], capture_output=True, text=True,
                           timeout=60).stdout
    check("lxi discover finds it on the lab's network",
          f'Found "KORVAN,KORVAN-12,0,{identity.split(",")[3].strip()}" on address {LAB}' in found,
          found)
finally:
    status = server.stop()
    log = server.log()
    check("the server stops with status 0", status == 0, str(status))
    listing = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True,
                             text=True).stdout
    check("both programs are withdrawn from rpcbind at exit",
          "395183" not in listing and "395184" not in listing, listing)
    lab.close()

if failures:
    print(f"{len(failures)} failed:\n" + server.log())
    sys.exit(1)
