"""Starts korvan12-scpi on the simulated module at a free loopback port, for the tests."""
import os
import re
import subprocess
import threading


class Server:
    def __init__(self, program, *options, listen=("127.0.0.1:0",), run_as=()):
        # run_as: a command that runs the program as another user (setpriv ... --).
        arguments = list(run_as) + [program, "--sim"]
        for endpoint in listen:
            arguments += ["--listen", endpoint]
        self.process = subprocess.Popen(arguments + list(options), stderr=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, text=True)
        self.lines = []
        # One line per address it listens on, then one saying it serves.
        while not self.lines or "serving" not in self.lines[-1]:
            line = self.process.stderr.readline()
            if not line:
                raise RuntimeError("korvan12-scpi ended: " + "".join(self.lines))
            self.lines.append(line)
        self.ports = [int(m.group(1)) for m in
                      (re.search(r"listening on .*:(\d+)$", l.strip()) for l in self.lines) if m]
        self.port = self.ports[0]
        # The log is read as it comes, so that the server never waits on a full pipe.
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line)

    def log(self):
        """What it logged so far."""
        return "".join(self.lines)

    def stop(self):
        """SIGTERM; returns the exit status."""
        self.process.terminate()
        status = self.process.wait(timeout=10)
        self.reader.join(timeout=10)
        return status

    def memory_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))


def answer_or_timeout(session):
    """Reads one response of a PyVISA session: (text, False) when one came, (the error, True) when
    the read timed out, as it does for a client that waits for a slot (a reset raises instead)."""
    import pyvisa
    try:
        return session.read(), False
    except pyvisa.errors.VisaIOError as error:
        return str(error), error.error_code == pyvisa.constants.StatusCode.error_timeout
