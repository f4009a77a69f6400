#!/usr/bin/env python3
"""A Prometheus scrape every second during a run of samples at the full rate, against the same run
without scrapes, on korvan12-scpi --sim --http: what the scrapes cost the run's schedule.

Usage: bench/scrape.py [--build DIR] [--pairs N] [--samples N] [--interval SECONDS]
       (defaults: build, 3 pairs, 20 000 samples 1 ms apart: 20 s a run)

Each run keeps to a schedule at the rate the server's loop keeps (it waits in whole
milliseconds, so 1 ms apart is its full rate for a scheduled run; at SAMPle:TIMer 0 the simulated
module takes a whole run within milliseconds, too soon for any scrape to meet it) and keeps its
readings' times (DATA:TIMes ON, DATA:REMove:TIMed?). A slot of the schedule that passed while
the server did something else is skipped (DATA:SKIPped?); a gap is a step between two readings
longer than twice the interval. The scraped runs have Debian's prometheus binary (or, where it is
not installed, a client here) reading /metrics once a second, on the same machine; the runs
alternate, one of each per pair, so that a passing disturbance hits both. Every figure is printed
beside the run without scrapes of the same pair, and the medians over the pairs are compared.
"""
import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    def __init__(self, program):
        self.process = subprocess.Popen(
            [program, "--sim", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"],
            stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        log = ""
        while "serving" not in log:
            line = self.process.stderr.readline()
            if not line:
                sys.exit("korvan12-scpi ended: " + log)
            log += line
        self.scpi = int(re.search(r"listening on 127\.0\.0\.1:(\d+)", log).group(1))
        self.http = int(re.search(r"metrics on http://127\.0\.0\.1:(\d+)/", log).group(1))
        threading.Thread(target=lambda: [None for _ in self.process.stderr], daemon=True).start()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Scraper:
    """Prometheus scraping /metrics once a second, or a client here doing the same."""

    def __init__(self, http, folder):
        self.process = None
        self.thread = None
        self.scrapes = 0
        self.stopping = threading.Event()
        self.http = http
        if shutil.which("prometheus"):
            config = os.path.join(folder, "prometheus.yml")
            with open(config, "w") as out:
                out.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                          "scrape_configs:\n  - job_name: bench\n    static_configs:\n"
                          f"      - targets: ['127.0.0.1:{http}']\n")
            self.web = free_port()
            self.process = subprocess.Popen(
                ["prometheus", f"--config.file={config}",
                 f"--storage.tsdb.path={folder}/data-{http}",
                 f"--web.listen-address=127.0.0.1:{self.web}", "--log.level=error"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.kind = "prometheus"
        else:
            self.thread = threading.Thread(target=self._scrape, daemon=True)
            self.thread.start()
            self.kind = "a client of this script"

    def _scrape(self):
        while not self.stopping.wait(1.0):
            with urllib.request.urlopen(f"http://127.0.0.1:{self.http}/metrics", timeout=5) as r:
                r.read()
            self.scrapes += 1

    def ready(self):
        """The first scrape is done."""
        if self.process is None:
            return self.scrapes > 0
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.web}/api/v1/targets",
                                        timeout=2) as reply:
                return '"health":"up"' in reply.read().decode()
        except OSError:
            return False

    def scraped(self):
        """The scrapes so far: Prometheus's own count of the target's samples of up."""
        if self.process is None:
            return self.scrapes
        try:
            with urllib.request.urlopen(
                    f"http://127.0.0.1:{self.web}/api/v1/query?query=count_over_time(up[10m])",
                    timeout=5) as reply:
                return int(float(json.load(reply)["data"]["result"][0]["value"][1]))
        except (OSError, LookupError, ValueError):
            return -1

    def stop(self):
        self.stopping.set()
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=20)
        if self.thread is not None:
            self.thread.join(timeout=5)


def run(program, samples, interval, scraped, folder):
    server = Server(program)
    scraper = None
    try:
        connection = socket.create_connection(("127.0.0.1", server.scpi), timeout=60)
        reader = connection.makefile("rb")

        def query(message):
            connection.sendall(message.encode() + b"\n")
            return reader.readline().decode().strip()

        if scraped:
            scraper = Scraper(server.http, folder)
            # The first scrape before the run starts, so that every second of it is scraped.
            deadline = time.monotonic() + 30
            while not scraper.ready():
                if time.monotonic() > deadline:
                    sys.exit("the scraper never scraped /metrics")
                time.sleep(0.1)
        query(f"DATA:TIM ON;:SAMP:COUN {samples};:SAMP:TIM {interval};:INIT;*OPC?")
        scrapes = scraper.scraped() if scraper else 0
        skipped = int(query("DATA:SKIP?"))
        times = []
        while len(times) < samples:
            fields = query(f"DATA:REM:TIM? {min(4000, samples - len(times))}").split(",")
            times += [float(t) for t in fields[0::2]]
        reader.close()
        connection.close()
    finally:
        if scraper is not None:
            scraper.stop()
        server.stop()
    steps = [b - a for a, b in zip(times, times[1:])]
    return {"steps": steps, "skipped": skipped, "scrapes": scrapes,
            "kind": scraper.kind if scraper else "none"}


def figures(result, threshold):
    steps = result["steps"]
    return {"skipped": result["skipped"], "gaps": sum(1 for step in steps if step > threshold),
            "longest_ms": max(steps) * 1000,
            "p99_ms": statistics.quantiles(steps, n=100)[98] * 1000,
            "median_ms": statistics.median(steps) * 1000}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--samples", type=int, default=20000)
    parser.add_argument("--interval", type=float, default=0.001)
    arguments = parser.parse_args()
    program = os.path.join(arguments.build, "ui", "korvan12-scpi")
    load = os.getloadavg()[0]
    if load > 1.5:
        print(f"warning: load average {load:.1f}: other work shares the machine", file=sys.stderr)
    folder = tempfile.mkdtemp(prefix="korvan12-scrape-")
    rows = []
    try:
        for _ in range(arguments.pairs):
            plain = run(program, arguments.samples, arguments.interval, False, folder)
            scraped = run(program, arguments.samples, arguments.interval, True, folder)
            threshold = 2 * arguments.interval
            rows.append((figures(plain, threshold), figures(scraped, threshold), scraped))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{arguments.samples} samples {arguments.interval * 1000:g} ms apart, scraped by "
          f"{rows[0][2]['kind']} once a second; load average {load:.1f}")
    print("| pair | scrapes by its end | skipped | gaps | longest step ms | p99 step ms | median step ms |")
    print("|---|---|---|---|---|---|---|")
    keys = ("skipped", "gaps", "longest_ms", "p99_ms", "median_ms")

    def cells(plain, scraped):
        return " | ".join(f"{plain[k]:g} / {scraped[k]:g}" if k in ("skipped", "gaps") else
                          f"{plain[k]:.3f} / {scraped[k]:.3f}" for k in keys)

    for number, (plain, scraped, run_) in enumerate(rows, 1):
        print(f"| {number} | {run_['scrapes']} | {cells(plain, scraped)} |")
    medians = ({k: statistics.median(p[k] for p, _, _ in rows) for k in keys},
               {k: statistics.median(s[k] for _, s, _ in rows) for k in keys})
    print(f"| median | | {cells(*medians)} |")
    print("(each cell: without scrapes / with a scrape every second)")


if __name__ == "__main__":
    main()
