"""korvan12-scpi against bad input, as a table: for each case the server answers or drops that
client, keeps serving the others, and its memory and open descriptors stay flat."""
import socket
import subprocess
import sys
import threading
import time

from scpi_server import Server

program = sys.argv[1]
# Under the address sanitizer freed memory is held back on purpose: only descriptors are compared.
sanitized = "--sanitized" in sys.argv
failures = []


def check(what, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + what + (f": {detail}" if detail else ""))
    if not condition:
        failures.append(what)


class Client:
    def __init__(self, port, timeout=5.0, receive_buffer=None):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, receive_buffer // 4)
        self.socket.settimeout(timeout)
        self.socket.connect(("127.0.0.1", port))
        self.buffer = b""

    def send(self, data):
        self.socket.sendall(data)

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.socket.recv(1 << 16)
            if not chunk:
                raise ConnectionError("closed by the server")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def query(self, message):
        self.send(message.encode() + b"\n")
        return self.line()

    def errors(self):
        codes = []
        while True:
            entry = self.query("SYST:ERR?")
            if entry.startswith("0,"):
                return codes
            codes.append(int(entry.split(",")[0]))

    def closed_by_server(self, seconds=5.0):
        self.socket.settimeout(seconds)
        try:
            while self.socket.recv(1 << 16):
                pass
            return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def close(self):
        self.socket.close()


server = Server(program, "--max-clients", "4")
watcher = Client(server.port)  # a well-behaved client that must be served throughout


def still_served(what):
    check(what + ": another client is still served", watcher.query("*IDN?").startswith("KORVAN"))


# Warm up, then take the figures that must stay flat.
for _ in range(50):
    Client(server.port).close()
time.sleep(0.2)
memory_before = server.memory_kib()
descriptors_before = server.descriptors()


def garbage(c):
    c.send(bytes(range(256)) + b"\n\x00\xff\r\n;;;\n*IDN\x07?\n")
    answer = c.query("*IDN?")
    return answer.startswith("KORVAN") and c.errors() == [-102, -102, -102, -102]


def missing_lf(c):
    c.send(b"*IDN?")
    c.socket.settimeout(0.5)
    try:
        early = c.socket.recv(100)
    except socket.timeout:
        early = b""
    c.socket.settimeout(5)
    c.send(b"\n")
    return early == b"" and c.line().startswith("KORVAN")


def ten_megabyte_line(c):
    started = time.monotonic()
    c.send(b"A" * (10 * 1024 * 1024) + b"\n")
    answer = c.query("*IDN?")
    return answer.startswith("KORVAN") and c.errors() == [-363] and time.monotonic() - started < 20


def long_line_with_lf(c):
    c.send(b"*IDN?;" * 20000 + b"\n")  # 120 kB in one line, with its LF
    return c.query("*OPC?") == "1" and c.errors() == [-363]


def unknown_headers(c):
    c.send(b"FOO?\n:MEAS:VOLT:DC:AC?\n*FOO\nMEASURE:VOLTAGES?\n")
    return c.query("*OPC?") == "1" and c.errors() == [-113, -113, -113, -113]


def out_of_range(c):
    c.send(b"SOUR:VOLT 1e9\nVOLT:RANG 11\nSOUR:COUN -1\nSAMP:COUN 1e300\n*ESE 1000\n"
           b"SOUR:VOLT 1e999\n")
    return c.query("*OPC?") == "1" and c.errors() == [-222] * 6


def piled_queries(c):
    # Queries sent for seconds without reading a byte: once the kernel's buffers are full, the
    # server discards the responses not taken, as 488.2 says (-410), instead of keeping them.
    c.socket.settimeout(0.2)
    sent = 0
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and sent < 1_500_000:
        try:
            sent += c.socket.send(b"MEAS?\n" * 1000)
        except socket.timeout:
            still_served("piled queries")
    # Let the server run what is still on its way, then read all that came and ask for the errors.
    time.sleep(1)
    c.socket.settimeout(1)
    try:
        while c.socket.recv(1 << 16):
            pass
    except socket.timeout:
        pass
    # A slow or busy machine may still be answering: *IDN? answers after every response before it,
    # and its answer is the first line with a comma (the rest of a reading has none).
    c.socket.settimeout(30)
    c.buffer = b""
    c.send(b"*IDN?\n")
    while "," not in c.line():
        pass
    c.socket.settimeout(5)
    errors = c.errors()
    return errors[:1] == [-410], f"{sent} bytes sent, errors {errors}"


def large_answer(chunk, pause):
    """READ?;READ? of 100,000 ASCII samples, some 2.8 MB in one response, taken chunk bytes at a
    time with a pause between: it arrives whole however slowly it is read, and the others are
    served meanwhile."""
    def case(c):
        c.send(b"SAMP:COUN 100000\nREAD?;READ?\n")
        c.socket.settimeout(60)
        received = bytearray()
        reads = 0
        while not received.endswith(b"\n"):
            data = c.socket.recv(chunk)
            if not data:
                return False, f"closed by the server after {len(received)} bytes"
            received += data
            reads += 1
            if pause:
                time.sleep(pause)
                if reads % 50 == 0:
                    still_served("while a large answer is read slowly")
        # The two responses are separated by ";", the values within each by ",".
        values = received.decode().strip().replace(";", ",").split(",")
        try:
            whole = len(values) == 200_000 and all(-10 < float(v) < 10 for v in values)
        except ValueError:
            whole = False
        c.send(b"SAMP:COUN 1\n")
        return whole and c.errors() == [], f"{len(received)} bytes, {len(values)} values"
    return case


def silent_client(c):
    # Connected and silent: the others go on.
    ok = all(watcher.query("MEAS?") for _ in range(100))
    return ok


cases = [
    ("garbage", garbage),
    ("a missing LF", missing_lf),
    ("a 10 MB line", ten_megabyte_line),
    ("a line over 64 KiB with its LF", long_line_with_lf),
    ("unknown headers", unknown_headers),
    ("out-of-range values", out_of_range),
    ("queries piled without reading", piled_queries),
    ("a slow reader of a 2.8 MB answer is never cut off", large_answer(16 * 1024, 0.02)),
    ("a reader of a 2.8 MB answer gets all of it", large_answer(1 << 16, 0)),
    ("a client that never sends", silent_client),
]
for name, case in cases:
    started = time.monotonic()
    client = Client(server.port, receive_buffer=64 * 1024)
    try:
        result = case(client)
    except (OSError, ConnectionError) as error:
        result = False
        name += f" ({error})"
    client.close()
    result, detail = result if isinstance(result, tuple) else (result, "")
    check(name, result, f"{detail} {time.monotonic() - started:.1f} s")
    still_served(name)

# More clients than allowed while the four are busy (none idle for 30 s): the one too many is
# reset at once, not left in the listen queue; once one of the four ends, the next is served.
extra = [Client(server.port) for _ in range(3)]
for client in extra:
    check("the four allowed clients are served", client.query("*OPC?") == "1")
try:
    refused = Client(server.port)
    refused.send(b"*IDN?\n")
    reset = refused.closed_by_server(30)
    refused.close()
except (ConnectionResetError, BrokenPipeError):
    reset = True  # reset before its connect returned, or before its query went out
check("a fifth client is reset at once while four are busy", reset)
for client in extra:
    check("the four allowed clients are served on", client.query("*OPC?") == "1")
ended_before = server.log().count(" disconnected")
extra.pop().close()
deadline = time.monotonic() + 30
while server.log().count(" disconnected") == ended_before and time.monotonic() < deadline:
    time.sleep(0.05)
check("after one of the four ends, the next client is served",
      Client(server.port).query("*IDN?").startswith("KORVAN"))
for client in extra:
    client.close()

# A client that ends inside a message.
client = Client(server.port)
client.send(b"SOUR:VOLT 1")
client.close()

started = time.monotonic()
answered = 0
for i in range(1000):
    # Each client says it is done sending (and half of them send a query first), then reads until
    # the server closes: the way a one-shot client such as nc -N behaves.
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        if i % 2 == 0:
            s.sendall(b"*IDN?\n")
        s.shutdown(socket.SHUT_WR)
        received = b""
        while chunk := s.recv(1 << 16):
            received += chunk
        answered += received.startswith(b"KORVAN")
check("1,000 connections made and ended, each query answered", answered == 500,
      f"{answered} answered in {time.monotonic() - started:.1f} s")
still_served("1,000 connections")

time.sleep(0.5)
descriptors_after = server.descriptors()
memory_after = server.memory_kib()
check("the open descriptors stay flat", descriptors_after == descriptors_before,
      f"{descriptors_before} before, {descriptors_after} after")
if not sanitized:
    check("the memory stays flat (within 4 MiB)", memory_after - memory_before < 4096,
          f"{memory_before} KiB before, {memory_after} KiB after")

watcher.close()
status = server.stop()
log = server.log()
check("SIGTERM ends the server with status 0", status == 0, str(status))
check("the log says who was dropped and why", "limit of 4 connections reached: a new client takes "
      "the slot of one idle for 30 s, or is refused" in log and "refused: all 4 connections busy, "
      "none idle for 30 s (--max-clients)" in log and "ended inside a message" in log, log[-2000:])
check("no client was cut off for its unread output", "took none of its responses" not in log,
      log[-2000:])
connected = {line.split()[0] for line in log.splitlines() if " connected (" in line}
ended = {line.split()[0] for line in log.splitlines() if " disconnected" in line}
check("every connection has its line, and its disconnection one", len(connected) > 1000 and
      connected == ended, f"{len(connected)} connected, {len(ended)} disconnected")

# The limits that end connections, with a short idle limit: a silent client is closed, and one
# that leaves large responses unread is disconnected once it has taken nothing for that long,
# while its output waits in bounded memory (488.2's discard keeps one response behind another).
limited = Server(program, "--idle-timeout", "2")
silent = Client(limited.port)
silent_port = silent.socket.getsockname()[1]
check("--idle-timeout: a silent client is closed", silent.closed_by_server(30))
silent.close()
# The log is read by a thread of this script: its line may come a moment after the close.
idle_line = f":{silent_port} disconnected: idle for 2 s (--idle-timeout)"
deadline = time.monotonic() + 10
while idle_line not in limited.log() and time.monotonic() < deadline:
    time.sleep(0.05)
check("and the log says it was idle", idle_line in limited.log(), limited.log()[-300:])
memory_before = limited.memory_kib()
stalled = Client(limited.port, receive_buffer=16 * 1024)
stalled_port = stalled.socket.getsockname()[1]
stalled.send(b"SAMP:COUN 100000\n" + b"READ?\n" * 16)
memory_most = memory_before
deadline = time.monotonic() + 60
while time.monotonic() < deadline and f":{stalled_port} disconnected" not in limited.log():
    memory_most = max(memory_most, limited.memory_kib())
    time.sleep(0.1)
check("a client that reads none of its large responses is disconnected, logged as such",
      f":{stalled_port} disconnected: took none of its responses for 2 s (" in limited.log(),
      limited.log()[-300:])
if not sanitized:
    # Sixteen responses of 1.4 MB held would be 21 MiB; at most two are.
    check("its pending output stays bounded", memory_most - memory_before < 10240,
          f"{memory_most - memory_before} KiB more at most")
stalled.close()
check("--idle-timeout: the server still serves", Client(limited.port).query("*OPC?") == "1")
check("SIGTERM ends it with status 0", limited.stop() == 0)

# Listening: loopback only unless an allow-list is given.
refusal = subprocess.run([program, "--sim", "--listen", "0.0.0.0:0"], capture_output=True,
                         text=True, timeout=10)
check("refuses to listen on every address without --allow", refusal.returncode == 1 and
      "not a loopback address" in refusal.stderr, refusal.stderr)
usage = subprocess.run([program, "--sim", "--allow", "10.0.0.0/33"], capture_output=True,
                       text=True, timeout=10)
check("refuses a prefix longer than the address", usage.returncode == 2, usage.stderr)
if socket.has_ipv6:
    try:
        v6 = Server(program, listen=("[::1]:0",))
        v6_port = v6.port
        with socket.create_connection(("::1", v6_port), timeout=5) as s:
            s.sendall(b"*OPC?\n")
            check("listens on IPv6", s.recv(10) == b"1\n")
        v6.stop()
    except (RuntimeError, OSError, AttributeError, IndexError) as error:
        print(f"SKIPPED IPv6 row: no IPv6 loopback here ({error})")
# A client from outside the allow-list, when this machine has an address other than loopback.
addresses = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
outside = next((a for a in addresses if "." in a and not a.startswith("127.")), None)
if outside is None:
    print("SKIPPED allow-list row: this machine has no IPv4 address but loopback")
else:
    # The documentation networks; the one this machine is not in.
    elsewhere = "198.51.100.0/24" if not outside.startswith("198.51.100.") else "203.0.113.0/24"
    for allow, served in ((elsewhere, False), (outside + "/32", True)):
        open_server = Server(program, "--allow", allow, listen=("0.0.0.0:0",))
        with socket.create_connection((outside, open_server.port), timeout=5) as s:
            s.sendall(b"*IDN?\n")
            try:
                answer = s.recv(100)
            except ConnectionResetError:
                answer = b""
        open_server.stop()
        if served:
            check("a client inside the allow-list is served", answer.startswith(b"KORVAN"))
        else:
            check("a client outside the allow-list is closed at once", answer == b"")
            check("and the refusal is logged", "not in the allow-list" in open_server.log())

sys.exit(1 if failures else 0)
