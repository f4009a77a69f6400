#!/usr/bin/env python3
"""Runs the whole window program and the baseline Qt program and prints each figure beside the
baseline's from the same run, with the target and the verdict; then the window's start-up beside
the same stored form built bare (korvan_bench_form: the same components, texts and font, no tester
and no style), which shows what the tester and its look add to what Qt costs for the form.

Usage: bench/program.py [--build DIR] [--runs N] [--idle SECONDS] [--idle-runs N]
       (defaults: build, 15 start-ups each, one 30 s idle run each)

Both programs run under QT_QPA_PLATFORM=offscreen from copies in a temporary folder, because the
window keeps its settings file beside its executable. Start-up is timed from a CLOCK_MONOTONIC
reading taken here just before each launch (passed as --launched-at) to the first paint of the
polled label after the first tick; both programs pay the same launch cost, so it cannot favour
either. The start-ups alternate between the two programs so that a passing disturbance hits both,
after one unmeasured run each that warms the file cache and writes the window's settings file.
The idle runs go one after the other, never together, so neither takes CPU from the other; with
--idle-runs above 1 they alternate and the medians are compared.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROGRAMS = ("window", "baseline", "form")
IDLE_PROGRAMS = ("window", "baseline")


def run(binary, *arguments):
    launched = time.monotonic_ns()
    done = subprocess.run([binary, *arguments, "--launched-at", str(launched)],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if done.returncode != 0:
        sys.exit(f"{binary} {' '.join(arguments)} failed ({done.returncode}):\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def print_table(against, rows):
    """Rows of (figure, window, the other program's, target or None) as a Markdown table."""
    print(f"| figure | window | {against} | ratio | target | verdict |")
    print("|---|---|---|---|---|---|")
    for figure, window, other, target in rows:
        ratio = window / other
        verdict = "—" if target is None else ("met" if ratio <= target else "missed")
        shown_target = "—" if target is None else f"≤ {target}×"
        print(f"| {figure} | {window:.1f} | {other:.1f} | {ratio:.3f}× | {shown_target} "
              f"| {verdict} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--idle", type=float, default=30.0)
    parser.add_argument("--idle-runs", type=int, default=1)
    args = parser.parse_args()

    load = os.getloadavg()[0]
    if load > 0.5:
        print(f"warning: load average {load:.2f}; the figures may be disturbed", file=sys.stderr)

    with tempfile.TemporaryDirectory(prefix="korvan-bench-") as temp:
        binaries = {}
        for name in PROGRAMS:
            folder = os.path.join(temp, name)
            os.mkdir(folder)
            binaries[name] = shutil.copy2(
                os.path.join(args.build, "bench", f"korvan_bench_{name}"), folder)

        for name in PROGRAMS:
            run(binaries[name], "--first-poll")
        starts = {name: [] for name in PROGRAMS}
        for _ in range(args.runs):
            for name in PROGRAMS:
                starts[name].append(run(binaries[name], "--first-poll"))
        idle_runs = {name: [] for name in IDLE_PROGRAMS}
        for _ in range(args.idle_runs):
            for name in IDLE_PROGRAMS:
                idle_runs[name].append(run(binaries[name], "--idle", str(args.idle)))
        idle = {name: {key: statistics.median(r[key] for r in runs) for key in runs[0]
                       if key != "mode"} for name, runs in idle_runs.items()}

    def median(name, key):
        return statistics.median(r[key] for r in starts[name])

    rows = [
        (f"start-up: launch to first frame, ms (median of {args.runs})",
         median("window", "frame_ms"), median("baseline", "frame_ms"), 1.15),
        (f"start-up: launch to first poll shown, ms (median of {args.runs})",
         median("window", "shown_ms"), median("baseline", "shown_ms"), 1.2),
        (f"idle CPU over {args.idle:g} s of polling, ms (user + system"
         + (f", median of {args.idle_runs})" if args.idle_runs > 1 else ")"),
         idle["window"]["idle_cpu_ms"], idle["baseline"]["idle_cpu_ms"], 1.5),
        ("peak resident memory, MiB (idle run)",
         idle["window"]["peak_rss_kib"] / 1024, idle["baseline"]["peak_rss_kib"] / 1024, 1.2),
        ("launch to main(), ms (median)",
         median("window", "main_ms"), median("baseline", "main_ms"), None),
        ("launch to event loop running (window shown), ms (median)",
         median("window", "loop_ms"), median("baseline", "loop_ms"), None),
        ("launch to first tick, ms (median)",
         median("window", "tick_ms"), median("baseline", "tick_ms"), None),
        ("CPU up to first poll shown, ms (median)",
         median("window", "cpu_ms"), median("baseline", "cpu_ms"), None),
        ("CPU of the whole idle run, ms",
         idle["window"]["total_cpu_ms"], idle["baseline"]["total_cpu_ms"], None),
        ("resident anonymous memory at the end, MiB",
         idle["window"]["rss_anon_kib"] / 1024, idle["baseline"]["rss_anon_kib"] / 1024, None),
        ("resident file-backed memory at the end, MiB",
         idle["window"]["rss_file_kib"] / 1024, idle["baseline"]["rss_file_kib"] / 1024, None),
        ("heap in use at the end, MiB",
         idle["window"]["heap_in_use_kib"] / 1024, idle["baseline"]["heap_in_use_kib"] / 1024,
         None),
    ]
    spread = {name: (min(r["frame_ms"] for r in starts[name]),
                     max(r["frame_ms"] for r in starts[name])) for name in PROGRAMS}

    print_table("baseline", rows)
    print()
    print_table("bare form", [
        (figure, median("window", key), median("form", key), target) for figure, key, target in (
            (f"start-up: launch to first frame, ms (median of {args.runs})", "frame_ms", 1.05),
            (f"start-up: launch to first poll shown, ms (median of {args.runs})", "shown_ms", None),
            ("launch to event loop running (window shown), ms (median)", "loop_ms", None),
            ("CPU up to first poll shown, ms (median)", "cpu_ms", None))])
    print()
    print("first-frame range, ms: " + "; ".join(
        f"{name} {low:.1f} .. {high:.1f}" for name, (low, high) in spread.items()))
    print(f"load average before the run: {load:.2f}")


if __name__ == "__main__":
    main()
