"""korvan12-scpi --http, driven by clients we did not write: curl for the pages, xmllint on the
identification against the structure of LXI's identification schema, and Debian's own Prometheus
server, run here with a configuration of its own, scraping /metrics once a second while SCPI
clients drive the module; its query API must show the series with the values the SCPI answers
give. Then hostile clients: other methods, an upload, a request head of 10 MB, a client that sends
one byte a second (closed at the server's own deadline, before its request is whole, while every
other client is answered), and the descriptors and memory flat after them.
Usage: check-scpi-http.py PATH/korvan12-scpi [--sanitized]. Skips (77) where a client is missing."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vxi11_client  # noqa: E402
from scpi_server import Server  # noqa: E402

program = os.path.abspath(sys.argv[1])
sanitized = "--sanitized" in sys.argv[2:]
schema = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lxi-identification.xsd")
for tool, package in (("curl", "curl"), ("xmllint", "libxml2-utils"),
                      ("prometheus", "prometheus")):
    if not shutil.which(tool):
        print(f"skipped: {tool} is missing (apt-get install {package})")
        sys.exit(77)

failures = []


def check(what, condition, detail=""):
    """Prints the row; what it saw only when it fails."""
    print(("ok   " if condition else "FAIL ") + what + (f": {detail}" if detail and not condition
                                                        else ""))
    if not condition:
        failures.append(what)


def wait_for(condition, seconds=20):
    """Polls condition until it holds or time is up; its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


def curl(*arguments):
    """curl's output (headers with -i), and its exit status."""
    done = subprocess.run(["curl", "-sS", "--max-time", "10", *arguments], capture_output=True,
                          timeout=20)
    return done.stdout.decode(errors="replace"), done.returncode


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Scpi:
    """A raw-socket SCPI client, line by line."""

    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.input = self.connection.makefile("rb")

    def write(self, message):
        self.connection.sendall(message.encode() + b"\n")

    def query(self, message):
        self.write(message)
        return self.input.readline().decode().strip()

    def close(self):
        self.input.close()
        self.connection.close()


def status_line(response):
    return response.split("\r\n", 1)[0]


def raw_request(port, data, read=True):
    """Sends data on a fresh connection as far as the server takes it; what came back."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        try:
            connection.sendall(data)
        except OSError:
            pass  # closed before all was taken: what it answered is still to be read
        if not read:
            return b""
        answer = b""
        try:
            while chunk := connection.recv(65536):
                answer += chunk
        except OSError:
            pass
        return answer


server = Server(program, "--http", "127.0.0.1:0")
http = int(re.search(r"metrics on http://127\.0\.0\.1:(\d+)/", server.log()).group(1))
base = f"http://127.0.0.1:{http}"
host = socket.gethostname()
prometheus = None
folder = tempfile.mkdtemp(prefix="korvan12-http-")
try:
    # The identification, as an LXI client reads it.
    document, status = curl(f"{base}/lxi/identification")
    path = os.path.join(folder, "identification.xml")
    with open(path, "w") as out:
        out.write(document)
    lint = subprocess.run(["xmllint", "--noout", "--schema", schema, path], capture_output=True,
                          text=True)
    check("the identification validates against the LXI identification schema's structure",
          status == 0 and lint.returncode == 0, lint.stderr + document)
    query = subprocess.run(
        ["xmllint", "--xpath", "//*[local-name()='InstrumentAddressString']/text()", path],
        capture_output=True, text=True)
    check("it names the raw socket's resource, on this host and port",
          query.stdout.strip() == f"TCPIP::{host}::{server.port}::SOCKET", query.stdout)
    fields = {name: subprocess.run(["xmllint", "--xpath", f"//*[local-name()='{name}']/text()",
                                    path], capture_output=True, text=True).stdout.strip()
              for name in ("Manufacturer", "Model", "SerialNumber", "FirmwareRevision",
                           "Hostname", "IPAddress")}
    scpi = Scpi(server.port)
    identity = scpi.query("*IDN?").split(",")
    check("its manufacturer, model, serial number and firmware are *IDN?'s",
          [fields["Manufacturer"], fields["Model"], fields["SerialNumber"],
           fields["FirmwareRevision"]] == identity, f"{fields} against {identity}")
    check("its host name and address are the machine's and the one asked on",
          fields["Hostname"] == host and fields["IPAddress"] == "127.0.0.1", str(fields))
    head, status = curl("-I", f"{base}/lxi/identification")
    check("HEAD gives the headers and no body",
          status == 0 and status_line(head) == "HTTP/1.1 200 OK" and
          "content-type: text/xml; charset=utf-8" in head.lower() and
          head.endswith("\r\n\r\n") and f"content-length: {len(document)}" in head.lower(),
          head)

    # Prometheus scrapes once a second while the module is driven over SCPI.
    web = free_port()
    config = os.path.join(folder, "prometheus.yml")
    with open(config, "w") as out:
        out.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                  "scrape_configs:\n  - job_name: korvan12\n    metrics_path: /metrics\n"
                  f"    static_configs:\n      - targets: ['127.0.0.1:{http}']\n")
    prometheus = subprocess.Popen(
        ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={folder}/data",
         f"--web.listen-address=127.0.0.1:{web}", "--log.level=warn"],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "prometheus.log"), "w"))

    def api(path, **parameters):
        url = f"http://127.0.0.1:{web}/api/v1/{path}?" + urllib.parse.urlencode(parameters)
        try:
            with urllib.request.urlopen(url, timeout=5) as reply:
                return json.load(reply)["data"]
        except OSError:
            return None

    def series(expression):
        """{labels without __name__ and job/instance: value} of an instant query."""
        data = api("query", query=expression)
        if not data:
            return {}
        return {tuple(sorted((k, v) for k, v in item["metric"].items()
                             if k not in ("__name__", "job", "instance"))): float(item["value"][1])
                for item in data["result"]}

    check("MEAS? answers a reading", re.fullmatch(r"[-+]?\d\.\d+E[-+]\d+", scpi.query("MEAS?")))
    scpi.write("FOO")
    scpi.write("FOO")
    scpi.write("SOUR:VOLT 99")
    check("the run of 50 samples ends", scpi.query("SAMP:COUN 50;:INIT;*OPC?") == "1")
    last = float(scpi.query("FETC?").split(",")[-1])
    expected = {
        "korvan12_samples_total": {(): 51.0},
        "korvan12_runs_total": {(): 1.0},
        "korvan12_clients": {(): 1.0},
        "korvan12_port_up": {(): 1.0},
        "korvan12_module_present": {(): 1.0},
        "korvan12_reading_volts": {(("channel", "144A"),): last},
        "korvan12_errors_total": {(("code", "-113"),): 2.0, (("code", "-222"),): 1.0},
    }
    def matches(got):
        """The series as expected; the reading to FETCh?'s seven digits, which the exposition's
        shortest exact text goes beyond."""
        volts = got.get("korvan12_reading_volts", {}).get((("channel", "144A"),))
        return (volts is not None and abs(volts - last) <= 1e-6 * max(1.0, abs(last)) and
                {k: v for k, v in got.items() if k != "korvan12_reading_volts"} ==
                {k: v for k, v in expected.items() if k != "korvan12_reading_volts"} and
                list(got["korvan12_reading_volts"]) == [(("channel", "144A"),)])

    seen = wait_for(lambda: matches({name: series(name) for name in expected}), 60)
    check("Prometheus's query API shows every series with the values the SCPI answers gave",
          seen, str({name: series(name) for name in expected}) + f" against {expected}")
    targets = api("targets") or {"activeTargets": []}
    health = [(t["health"], t["lastError"]) for t in targets["activeTargets"]]
    check("its target is up, the exposition read without an error", health == [("up", "")],
          str(health))

    # The status page shows what the run did and the errors, escaped.
    scpi.write("FOO<b>&x")
    page, status = curl(f"{base}/")
    check("the status page names the module, the port, the run and the client",
          status == 0 and "LPT1 address 144" in page and "taken; the module answers" in page and
          "no run of samples goes" in page and "Clients (1 of 4)" in page, page)
    check("and the last error, escaped",
          "-102, Syntax error; invalid character in header" in page and "<b>" not in page, page)

    # Read-only: no other method, no upload, no file, no directory.
    descriptors = server.descriptors()
    memory = server.memory_kib()
    for method in ("POST", "PUT", "DELETE", "OPTIONS"):
        answer, _ = curl("-i", "-X", method, "-d", "x", f"{base}/metrics")
        check(f"{method} gets 405 with Allow: GET, HEAD",
              status_line(answer) == "HTTP/1.1 405 Method Not Allowed" and
              "\r\nAllow: GET, HEAD\r\n" in answer, answer)
    for path in ("/etc/passwd", "/lxi/", "/lxi/identification/../../etc/passwd", "/metrics/x",
                 "/index.html"):
        answer = raw_request(http, f"GET {path} HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
                             .encode()).decode(errors="replace")
        check(f"GET {path}: 404, nothing served", status_line(answer) == "HTTP/1.1 404 Not Found"
              and "root:" not in answer, answer[:200])
    big = b"x" * (10 * 1024 * 1024)
    answer = raw_request(http, b"GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 10485760\r\n"
                         b"\r\n" + big).decode(errors="replace")
    check("a GET with a 10 MB body gets 413 and a close, the body not taken",
          status_line(answer) == "HTTP/1.1 413 Content Too Large" and
          "Connection: close" in answer, answer[:200])
    answer = raw_request(http, b"GET /metrics HTTP/1.1\r\nHost: a\r\nX-Big: " + big +
                         b"\r\n\r\n").decode(errors="replace")
    check("a request head of 10 MB gets 431 and a close",
          status_line(answer) == "HTTP/1.1 431 Request Header Fields Too Large", answer[:200])

    # One byte a second: closed at the server's deadline, before the request is whole.
    request = b"GET /metrics HTTP/1.1\r\nHost: slow.example\r\nAccept: */*\r\n\r\n"
    slow = socket.create_connection(("127.0.0.1", http), timeout=5)
    sent = 0
    answered = []
    closed = False
    while sent < len(request):
        try:
            slow.sendall(request[sent:sent + 1])
            sent += 1
        except OSError:
            closed = True
            break
        # Every other client is answered meanwhile.
        answered.append(scpi.query("*IDN?").startswith("KORVAN,") and
                        "korvan12_port_up 1" in curl(f"{base}/metrics")[0])
        slow.settimeout(1.0)
        try:
            if slow.recv(1) == b"":
                closed = True
                break
        except socket.timeout:
            pass
        except OSError:
            closed = True
            break
    slow.close()
    check("a client sending one byte a second is closed before its request is whole",
          closed and sent < len(request), f"sent {sent} of {len(request)}")
    check("the log says why", "HTTP client 127.0.0.1:" in server.log() and
          "closed: no whole request and response within 10 s" in server.log(), server.log())
    check("every other client was answered meanwhile", answered and all(answered),
          str(answered))

    # Nothing kept of them.
    check("no more descriptors than before",
          wait_for(lambda: server.descriptors() <= descriptors, 15), f"{server.descriptors()} "
          f"against {descriptors}")
    if not sanitized:
        grown = server.memory_kib() - memory
        check("the memory is as before (within 2 MB)", grown < 2048, f"{grown} KiB more")
    scpi.close()
    check("SIGTERM ends it with status 0", server.stop() == 0)

    # Where VXI-11 is served, the identification names its resource first, and its links are
    # clients like the raw connections.
    both = Server(program, "--http", "127.0.0.1:0", "--vxi11", "127.0.0.1:0")
    try:
        web_port = int(re.search(r"metrics on http://127\.0\.0\.1:(\d+)/", both.log()).group(1))
        core = int(re.search(r"VXI-11 \(core channel\) on 127\.0\.0\.1:(\d+)", both.log())
                   .group(1))
        path = os.path.join(folder, "both.xml")
        with open(path, "w") as out:
            out.write(curl(f"http://127.0.0.1:{web_port}/lxi/identification")[0])
        lint = subprocess.run(["xmllint", "--noout", "--schema", schema, path],
                              capture_output=True, text=True)
        names = subprocess.run(
            ["xmllint", "--xpath", "//*[local-name()='InstrumentAddressString']", path],
            capture_output=True, text=True).stdout
        check("with --vxi11 the identification names the INSTR resource, then the raw socket",
              lint.returncode == 0 and re.findall(r"String>([^<]*)</", names) ==
              [f"TCPIP::{host}::inst0::INSTR", f"TCPIP::{host}::{both.port}::SOCKET"],
              lint.stderr + names)
        link_channel = vxi11_client.Channel(core)
        link_channel.create_link()
        raw = Scpi(both.port)
        raw.query("*IDN?")
        metrics = curl(f"http://127.0.0.1:{web_port}/metrics")[0]
        page = curl(f"http://127.0.0.1:{web_port}/")[0]
        check("a VXI-11 link counts among the clients beside a raw connection",
              "\nkorvan12_clients 2\n" in metrics and "Clients (2 of 4)" in page and
              "<li>1 VXI-11 link</li>" in page, metrics + page)
        raw.close()
        link_channel.close()
    finally:
        both.stop()

    # Beyond loopback only with an allow-list, as the raw socket.
    refused = subprocess.run([program, "--sim", "--listen", "127.0.0.1:0", "--http", "0.0.0.0:0"],
                             capture_output=True, text=True, timeout=20)
    check("--http on a network address without --allow is refused with status 1",
          refused.returncode == 1 and "cannot serve HTTP on 0.0.0.0:0: 0.0.0.0:0 is not a "
          "loopback address: give --allow" in refused.stderr, refused.stderr)
finally:
    if server.process.poll() is None:
        server.stop()
    if prometheus is not None:
        prometheus.terminate()
        prometheus.wait(timeout=20)
    shutil.rmtree(folder, ignore_errors=True)

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
