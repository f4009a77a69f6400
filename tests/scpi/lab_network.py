"""A lab network of the test's own, for the tests that show korvan12-scpi as a lab sees it: the
script runs again inside a network, mount and host-name namespace of its own (nothing it does
reaches beyond it), with loopback, one lab interface (a veth pair whose far end goes nowhere),
its own /run, and on request a system bus (Debian's own configuration and Avahi's policy) and an
avahi-daemon on the lab interface."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HOST = "bench-pc"  # the namespace's host name
INTERFACE = "lab0"
INSIDE = "KORVAN_LAB_NETWORK_INSIDE"


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(77)


def enter(tools=()):
    """Runs this script again inside the namespaces and exits with its status; returns inside.
    tools: (program, package) pairs that must be there, else the test is skipped (77)."""
    if os.environ.get(INSIDE) == "1":
        return
    for tool, package in (("unshare", "util-linux"), ("ip", "iproute2")) + tuple(tools):
        if shutil.which(tool) is None:
            skip(f"{tool} is missing; install {package} (scripts/install-deps.sh does)")
    if os.geteuid() != 0:
        skip("a network of the test's own, with a system bus and avahi-daemon, needs root")
    status = subprocess.call(["unshare", "--net", "--mount", "--uts", "--propagation", "private",
                              sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:],
                             env=dict(os.environ, **{INSIDE: "1"}))
    sys.exit(status)


def run(*command):
    subprocess.run(command, check=True)


def wait_for(condition, what, seconds=15):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not come up within {seconds} s")
        time.sleep(0.05)


class Lab:
    """Inside the namespaces: loopback, the lab interface with address/24, the host name."""

    def __init__(self, address):
        self.address = address
        self.work = tempfile.mkdtemp(prefix="korvan-lab-")
        self.bus = None
        self.avahi = None
        self.rpcbind = None
        run("mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run")
        socket.sethostname(HOST)
        # IPv4 only on the lab interface, so that a service resolves to the one address it has.
        with open("/proc/sys/net/ipv6/conf/default/disable_ipv6", "w") as ipv6:
            ipv6.write("1")
        run("ip", "link", "set", "lo", "up")
        run("ip", "link", "add", INTERFACE, "type", "veth", "peer", "name", INTERFACE + "-far")
        run("ip", "address", "add", f"{address}/24", "dev", INTERFACE)
        run("ip", "link", "set", INTERFACE, "up")
        run("ip", "link", "set", INTERFACE + "-far", "up")
        with open(os.path.join(self.work, "avahi-daemon.conf"), "w") as conf:
            conf.write(f"[server]\nhost-name={HOST}\nuse-ipv4=yes\nuse-ipv6=no\n"
                       f"allow-interfaces={INTERFACE}\nenable-dbus=yes\n"
                       "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
                       "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\n"
                       "publish-workstation=no\npublish-aaaa-on-ipv4=no\n")

    def start_bus(self):
        os.makedirs("/run/dbus", exist_ok=True)
        self.bus = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists("/run/dbus/system_bus_socket"), "the system bus")

    def start_avahi(self):
        os.makedirs("/run/avahi-daemon", exist_ok=True)
        with open(os.path.join(self.work, "avahi.log"), "a") as log:
            self.avahi = subprocess.Popen(
                ["avahi-daemon", "-f", os.path.join(self.work, "avahi-daemon.conf"),
                 "--no-drop-root", "--no-chroot", "--no-rlimits"],
                stdout=subprocess.DEVNULL, stderr=log)
        wait_for(lambda: subprocess.run(["avahi-daemon", "--check"]).returncode == 0,
                 "avahi-daemon")

    def start_rpcbind(self):
        """Debian's rpcbind on the namespace's port 111 and its own /run, as the service finds it."""
        self.rpcbind = subprocess.Popen(["rpcbind", "-f"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True)
                 .returncode == 0, "rpcbind")

    def stop_avahi(self):
        self.avahi.terminate()
        self.avahi.wait(timeout=10)
        self.avahi = None

    def close(self):
        for process in (self.avahi, self.bus, self.rpcbind):
            if process is not None:
                process.terminate()
                process.wait(timeout=10)
        shutil.rmtree(self.work, ignore_errors=True)


def browse(service="_scpi-raw._tcp"):
    """The resolved entries avahi-browse lists: interface, name, address, port, TXT."""
    listing = subprocess.run(["avahi-browse", "-rpt", service], capture_output=True, text=True,
                             timeout=30).stdout
    entries = []
    for line in listing.splitlines():
        fields = line.split(";")
        if fields[0] == "=" and len(fields) >= 10:
            name = fields[3].replace("\\032", " ").replace("\\035", "#")
            entries.append({"interface": fields[1], "name": name, "address": fields[7],
                            "port": int(fields[8]), "txt": fields[9]})
    return entries


AVAHI_TOOLS = (("avahi-daemon", "avahi-daemon"), ("avahi-browse", "avahi-utils"),
               ("dbus-daemon", "dbus-daemon"))
