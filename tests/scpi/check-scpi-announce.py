"""korvan12-scpi --announce, seen as a lab's client sees it: a private system bus (Debian's own
configuration and Avahi's policy) and a private avahi-daemon, in a network and mount namespace of
the test's own with one lab interface (a veth pair whose far end goes nowhere), and avahi-browse
asking for _scpi-raw._tcp. The server runs as an unprivileged user, as the service's dynamic user
does. Rows: announced when opened (name, port, TXT record, and the browsed address answers *IDN?);
with --http its page as _http._tcp and the instrument as _lxi._tcp, with --vxi11 _vxi-11._tcp
(lxi discover finds them), none of these for a page on loopback only, and the web side's
allow-list; never _lxi._tcp without --http; not on loopback only, nor without --announce; a second
server renamed on the collision; withdrawn when stopped; serving on, with one line each, without
a system bus, without the daemon (announced once it starts), when the daemon goes away and comes
back, and while it hangs.
Usage: check-scpi-announce.py PATH/korvan12-scpi. Skips (77) only where avahi cannot run."""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab_network  # noqa: E402
from lab_network import HOST, browse  # noqa: E402
from scpi_server import Server  # noqa: E402

LAB = "192.0.2.1"  # TEST-NET-1, on the namespace's own lab interface only

program = os.path.abspath(sys.argv[1])
lab_network.enter(lab_network.AVAHI_TOOLS)
failures = []


def check(what, condition, detail=""):
    """Prints the row; what it saw only when it fails."""
    print(("ok   " if condition else "FAIL ") + what + (f": {detail}" if detail and not condition
                                                        else ""))
    if not condition:
        failures.append(what)


lab = lab_network.Lab(LAB)
# The server runs as nobody, as the service's dynamic user runs: the bus's policy is Debian's.
nobody = pwd.getpwnam("nobody")
as_nobody = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
             "--clear-groups", "--"] if shutil.which("setpriv") else []
if not as_nobody:
    print("note: setpriv is missing, the server runs as root")


def browse_until(condition, seconds=10):
    """Browses until condition(entries) holds (an announcement takes its probes) or time is up."""
    deadline = time.monotonic() + seconds
    while True:
        entries = browse()
        if condition(entries) or time.monotonic() > deadline:
            return entries
        time.sleep(0.3)


def logged(server, text, seconds=10):
    deadline = time.monotonic() + seconds
    while text not in server.log() and time.monotonic() < deadline:
        time.sleep(0.05)
    return text in server.log()


def start(*options, listen=("0.0.0.0:5025",)):
    return Server(program, *options, listen=listen, run_as=as_nobody)


def answers(address, port):
    with socket.create_connection((address, port), timeout=5) as connection:
        connection.sendall(b"*IDN?\n")
        return connection.recv(200).decode().strip()


name = f"KORVAN-12 on {HOST}"
try:
    # No system bus at all: the server says so once and serves.
    server = start("--allow", "192.0.2.0/24", "--announce")
    check("no system bus: one line says it is not announced, and why",
          logged(server, "not announced on the network: avahi-daemon cannot be reached on the "
                         "system bus"), server.log())
    check("and it serves", answers("127.0.0.1", 5025).startswith("KORVAN,KORVAN-12,"))
    check("no system bus: SIGTERM still ends it with status 0", server.stop() == 0)

    # A bus without the daemon: it waits for the daemon, which it is announced by once it starts.
    lab.start_bus()
    server = start("--allow", "192.0.2.0/24", "--announce")
    check("no avahi-daemon: one line says it is announced once the daemon starts",
          logged(server, "not announced yet: avahi-daemon is not running; announced once it "
                         "starts"), server.log())
    check("and it serves", answers("127.0.0.1", 5025).startswith("KORVAN,KORVAN-12,"))
    lab.start_avahi()
    check("the daemon started: the log says it is announced",
          logged(server, f'announced on the network as "{name}" (_scpi-raw._tcp: port 5025 on '
                         'every interface)'), server.log())
    entries = browse_until(lambda e: any(x["name"] == name for x in e))
    ours = [x for x in entries if x["name"] == name]
    check("avahi-browse finds it on the lab interface, at its address and port",
          [(x["interface"], x["address"], x["port"]) for x in ours] == [("lab0", LAB, 5025)],
          str(entries))
    check("its TXT record has the identification's fields",
          bool(ours) and ours[0]["txt"] == '"txtvers=1" "Manufacturer=KORVAN" "Model=KORVAN-12" '
          '"SerialNumber=0" "FirmwareVersion=' + answers(LAB, 5025).split(",")[3] + '"',
          ours[0]["txt"] if ours else "")
    check("the browsed address and port answer *IDN?",
          bool(ours) and answers(ours[0]["address"], ours[0]["port"]).startswith("KORVAN,"))
    check("without --http, _lxi._tcp is not announced: no identification is there to find",
          browse("_lxi._tcp") == [] and browse("_http._tcp") == [])

    # A user the name service does not know: the bus turns it away, and the line says why.
    stranger = Server(program, "--allow", "192.0.2.0/24", "--announce", listen=("0.0.0.0:5026",),
                      run_as=["setpriv", "--reuid=61234", "--regid=61234", "--clear-groups",
                              "--"])
    check("a user unknown to the name service: the line says the bus refuses it and why",
          logged(stranger, "the bus refuses user 61234, which the name service does not know;"),
          stranger.log())
    check("and it serves", answers(LAB, 5026).startswith("KORVAN,KORVAN-12,"))
    stranger.stop()

    # Another server on the same host: the name is taken, it is renamed; an address of one
    # interface is announced on that interface.
    second = start("--allow", "192.0.2.0/24", "--announce", listen=(f"{LAB}:5026",))
    check("a second server: the log says the name is taken and which it takes",
          logged(second, f'the name "{name}" is taken on the network: announcing as '
                         f'"{name} #2"'), second.log())
    check("and that it is announced on the lab interface only",
          logged(second, f'announced on the network as "{name} #2" (_scpi-raw._tcp: port 5026 '
                         'on lab0)'), second.log())
    entries = browse_until(lambda e: len([x for x in e if x["name"].startswith(name)]) == 2)
    check("avahi-browse finds both", sorted((x["name"], x["port"]) for x in entries) ==
          [(name, 5025), (name + " #2", 5026)], str(entries))
    check("the second stops with status 0", second.stop() == 0)
    entries = browse_until(lambda e: all(x["port"] != 5026 for x in e))
    check("a stopped server is withdrawn", [x["port"] for x in entries] == [5025], str(entries))

    # The daemon goes away and comes back: one line each, and it is announced again.
    lab.stop_avahi()
    check("the daemon stops: one line says so",
          logged(server, "avahi-daemon went away: not announced until it is back"), server.log())
    check("and it serves on", answers(LAB, 5025).startswith("KORVAN,KORVAN-12,"))
    lab.start_avahi()
    again = time.monotonic() + 10
    while server.log().count("announced on the network as") < 2 and time.monotonic() < again:
        time.sleep(0.05)
    check("the daemon back: announced again",
          server.log().count(f'announced on the network as "{name}"') == 2, server.log())
    check("avahi-browse finds it again",
          [x["port"] for x in browse_until(lambda e: len(e) == 1)] == [5025])
    check("SIGTERM ends it with status 0", server.stop() == 0)
    check("and it is withdrawn", browse_until(lambda e: e == []) == [])
    check("one line per change, never one per try",
          server.log().count("avahi-daemon") == 2, server.log())

    # A daemon that hangs (stopped, as a stuck process is) holds every call to it until the
    # bus's timeout: a server started meanwhile answers at once all the same, and is announced
    # once the daemon answers again.
    os.kill(lab.avahi.pid, signal.SIGSTOP)
    try:
        stuck = start("--allow", "192.0.2.0/24", "--announce", listen=("0.0.0.0:5027",))
        began = time.monotonic()
        try:
            reply = answers("127.0.0.1", 5027)
        except OSError as error:
            reply = f"no answer: {error}"
        waited = time.monotonic() - began
        check("a hung avahi-daemon: a server started meanwhile answers *IDN? at once",
              reply.startswith("KORVAN,KORVAN-12,") and waited < 1.0,
              f"{reply!r} after {waited:.1f} s")
    finally:
        os.kill(lab.avahi.pid, signal.SIGCONT)
    check("the daemon answers again: announced",
          logged(stuck, f'announced on the network as "{name}" (_scpi-raw._tcp: port 5027 on '
                        'every interface)', 30), stuck.log())
    check("it stops with status 0", stuck.stop() == 0)
    check("and it is withdrawn", browse_until(lambda e: e == []) == [])

    # With the web side on the lab's network: its page as _http._tcp and the instrument as
    # _lxi._tcp, both on the web server's port, beside the raw socket.
    # VXI-11 as _vxi-11._tcp, naming the portmapper's port, where its clients find the core.
    web = start("--allow", "192.0.2.0/24", "--announce", "--http", "0.0.0.0:8080", "--vxi11",
                "0.0.0.0:5030")
    check("with --http and --vxi11: the log says VXI-11, the page and the identification are "
          "announced too",
          logged(web, f'announced on the network as "{name}" (_scpi-raw._tcp: port 5025 on '
                      'every interface; _vxi-11._tcp: port 111 on every interface; _http._tcp: '
                      'port 8080 on every interface; _lxi._tcp: port 8080 on every interface)'),
          web.log())
    found = {}
    for service in ("_scpi-raw._tcp", "_vxi-11._tcp", "_http._tcp", "_lxi._tcp"):
        deadline = time.monotonic() + 10
        while not (entries := browse(service)) and time.monotonic() < deadline:
            time.sleep(0.3)
        found[service] = [(x["name"], x["address"], x["port"], x["txt"]) for x in entries]
    fields = '"txtvers=1" "Manufacturer=KORVAN" "Model=KORVAN-12" "SerialNumber=0" ' \
             '"FirmwareVersion=' + answers(LAB, 5025).split(",")[3] + '"'
    check("avahi-browse finds the page as _http._tcp at port 8080 with its path",
          found["_http._tcp"] == [(name, LAB, 8080, '"path=/"')], str(found))
    check("and the instrument as _lxi._tcp at the web server's port, with the identification's "
          "fields", found["_lxi._tcp"] == [(name, LAB, 8080, fields)], str(found))
    check("and the raw socket as before", found["_scpi-raw._tcp"] == [(name, LAB, 5025, fields)],
          str(found))
    check("and VXI-11 as _vxi-11._tcp at the portmapper's port 111",
          found["_vxi-11._tcp"] == [(name, LAB, 111, fields)], str(found))
    if found["_lxi._tcp"]:
        with urllib.request.urlopen(f"http://{LAB}:{found['_lxi._tcp'][0][2]}/lxi/"
                                    "identification", timeout=5) as reply:
            document = reply.read().decode()
        check("the browsed _lxi._tcp address serves the identification",
              "<Model>KORVAN-12</Model>" in document and
              f"<InstrumentAddressString>TCPIP::{HOST}::5025::SOCKET" in document, document)
    if shutil.which("lxi"):
        discovered = subprocess.run(["lxi", "discover", "--mdns", "--timeout", "3"],
                                    capture_output=True, text=True, timeout=30).stdout
        check("lxi discover --mdns finds its LXI, raw-socket and VXI-11 services at their ports",
              f'Found "{name}" on address {LAB}\n    lxi service on port 8080\n' in discovered
              and f'Found "{name}" on address {LAB}\n    scpi-raw service on port 5025\n'
              in discovered and f'Found "{name}" on address {LAB}\n    vxi-11 service on port '
              '111\n' in discovered, discovered)
    else:
        print("note: lxi-tools is missing, lxi discover not tried (apt-get install lxi-tools)")
    check("it stops with status 0", web.stop() == 0)
    browse_until(lambda e: e == [])

    # The web side's clients meet the same allow-list: one from outside it is closed at once.
    guarded = start("--allow", "198.51.100.0/24", "--http", "0.0.0.0:8080")
    try:
        with urllib.request.urlopen(f"http://{LAB}:8080/metrics", timeout=5) as reply:
            outcome = f"answered {reply.status}"
    except OSError as error:
        outcome = f"closed: {error}"
    check("an HTTP client outside the allow-list is closed, not answered",
          outcome.startswith("closed") and
          logged(guarded, f"HTTP client {LAB}:") and
          logged(guarded, "refused: not in the allow-list"), outcome + "\n" + guarded.log())
    guarded.stop()

    # The page on loopback only while the raw socket is open: the page and the instrument's LXI
    # record are announced nowhere, for no client could reach them.
    local_web = start("--allow", "192.0.2.0/24", "--announce", "--http", "127.0.0.1:8080")
    check("a page on loopback: the log says it is not announced",
          logged(local_web, "not announced as _http._tcp: it listens on loopback only") and
          logged(local_web, "not announced as _lxi._tcp: it listens on loopback only"),
          local_web.log())
    check("and the raw socket alone is announced",
          logged(local_web, f'announced on the network as "{name}" (_scpi-raw._tcp: port 5025 '
                            'on every interface)'), local_web.log())
    browse_until(lambda e: e != [])
    check("avahi-browse finds no _http._tcp, no _lxi._tcp and no _vxi-11._tcp",
          browse("_http._tcp") == [] and browse("_lxi._tcp") == [] and
          browse("_vxi-11._tcp") == [])
    local_web.stop()
    browse_until(lambda e: e == [])

    # Loopback only, or opened without --announce: announced nowhere.
    local = start("--announce", listen=("127.0.0.1:5025",))
    check("loopback only: one line says it is not announced",
          logged(local, "not announced on the network: it listens on loopback only"), local.log())
    time.sleep(1)
    check("and avahi-browse finds nothing", browse() == [])
    local.stop()
    silent = start("--allow", "192.0.2.0/24")
    time.sleep(1)
    check("opened without --announce: avahi-browse finds nothing", browse() == [])
    check("and the log says nothing of it", "announce" not in silent.log(), silent.log())
    silent.stop()
finally:
    lab.close()

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
