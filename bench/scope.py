#!/usr/bin/env python3
"""Runs the live view's figures and prints each beside its baseline from the same run.

Usage: bench/scope.py [--build DIR] [--runs N] [--seconds S] [--idle S]
       (defaults: build, 21 start-ups each, 60 s at the bus's full rate, 30 s stopped)

- One frame over 10 million kept samples against one over 10 thousand (korvan_bench_scope
  --frame: the real trace painted into an image, alternating, medians of 200).
- The window at the simulated bus's full rate for S seconds (korvan_bench_scope --rate), keeping
  the default million samples, then ten million: samples lost, frames per second, the window
  thread's CPU against the acquisition thread's.
- The window stopped for S seconds (korvan_bench_scope --idle): paints per second of the trace and
  of all its widgets, and its thread's CPU against a bare 16 ms timer's.
- Four traces (inputs A and B of modules 144 and 48, scanned) at the simulated bus's full rate for
  S seconds against one trace for as long (korvan_bench_scope --traces): readings lost, frames per
  second, the window thread's CPU per frame; and the trace's paint alone, four traces against one.
- Start to first trace (korvan12-scope --sim through its program entry, korvan_bench_scope_start:
  launch to the first paint of the trace with a sample in it) against the tester window's start
  to first frame (korvan_bench_window --first-poll, its probe's frame_ms), alternating, after one
  unmeasured run each, both under QT_QPA_PLATFORM=offscreen from copies in a temporary folder and
  the live view's settings in a temporary XDG folder: kept from one start to the next, as a
  user's are, with the room the controls took. Beside it, without a target, a first start: the
  settings folder new each time, so the controls are made and measured before the window shows.
- From the same start-ups: the window closed to the process's end (from the probe's line, printed
  just before it closes its window), against the tester window's.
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


def launch(binary, *arguments, env):
    """Runs a probe to its first trace or frame; its figures, with exit_ms: from its line (printed
    just before it closes its window) to the end of its process."""
    launched = time.monotonic_ns()
    process = subprocess.Popen([binary, *arguments, "--launched-at", str(launched)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    line, said = "", None
    for text in process.stdout:
        if text.strip():
            line, said = text, time.monotonic_ns()
    try:
        error = process.stderr.read()
        process.wait(120)
    except subprocess.TimeoutExpired:
        process.kill()
        sys.exit(f"{binary} did not end")
    ended = time.monotonic_ns()
    if process.returncode != 0 or said is None:
        sys.exit(f"{binary} failed ({process.returncode}):\n{error}")
    figures = json.loads(line)
    figures["exit_ms"] = (ended - said) / 1e6
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--idle", type=float, default=30.0)
    args = parser.parse_args()
    load = os.getloadavg()[0]
    if load > 0.5:
        print(f"warning: load average {load:.2f}; the figures may be disturbed", file=sys.stderr)
    bench = os.path.join(args.build, "bench")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    print("| figure | live view | baseline | ratio | target | verdict |")
    print("|---|---|---|---|---|---|")
    for mode in (["--frame"], ["--rate", str(args.seconds)],
                 ["--rate", str(args.seconds), "10000000"], ["--idle", str(args.idle)],
                 ["--traces", str(args.seconds)]):
        done = subprocess.run([os.path.join(bench, "korvan_bench_scope"), *mode],
                              capture_output=True, text=True, env=env, timeout=600)
        if done.returncode != 0:
            sys.exit(f"korvan_bench_scope {' '.join(mode)} failed:\n{done.stderr}")
        print(done.stdout.strip())

    with tempfile.TemporaryDirectory(prefix="korvan-scope-bench-") as temp:
        binaries = {}
        for name in ("scope_start", "window"):
            folder = os.path.join(temp, name)
            os.mkdir(folder)
            binaries[name] = shutil.copy2(os.path.join(bench, f"korvan_bench_{name}"), folder)
        scope_env = dict(env, XDG_CONFIG_HOME=os.path.join(temp, "config"))
        runs = {"scope_start": [], "window": [], "first_start": [], "scope_exit": [],
                "window_exit": []}
        for i in range(args.runs + 1):
            scope = launch(binaries["scope_start"], "--sim", env=scope_env)
            window = launch(binaries["window"], "--first-poll", env=env)
            fresh = launch(binaries["scope_start"], "--sim",
                           env=dict(env, XDG_CONFIG_HOME=os.path.join(temp, f"fresh-{i}")))
            if i > 0:  # the first of each warms the file cache and writes the settings
                runs["scope_start"].append(scope["trace_ms"])
                runs["window"].append(window["frame_ms"])
                runs["first_start"].append(fresh["trace_ms"])
                runs["scope_exit"].append(scope["exit_ms"])
                runs["window_exit"].append(window["exit_ms"])
    trace = statistics.median(runs["scope_start"])
    frame = statistics.median(runs["window"])
    ratio = trace / frame
    print(f"| start to first trace / the tester window's start to first frame, ms (median of "
          f"{args.runs}) | {trace:.1f} | {frame:.1f} | {ratio:.3f}× | ≤ 1.2× | "
          f"{'met' if ratio <= 1.2 else 'missed'} |")
    first = statistics.median(runs["first_start"])
    print(f"| the same at a first start (no settings kept yet), ms (median of {args.runs}) | "
          f"{first:.1f} | {frame:.1f} | {first / frame:.3f}× | — | — |")
    gone = statistics.median(runs["scope_exit"])
    window_gone = statistics.median(runs["window_exit"])
    print(f"| window closed to the process's end, ms (median of {args.runs}; the worst "
          f"{max(runs['scope_exit']):.1f}) | {gone:.1f} | {window_gone:.1f} | "
          f"{gone / window_gone:.3f}× | ≤ 500 ms | {'met' if max(runs['scope_exit']) <= 500 else 'missed'} |")
    print(f"\nstart-up ranges, ms: live view {min(runs['scope_start']):.1f} .. "
          f"{max(runs['scope_start']):.1f} (first start {min(runs['first_start']):.1f} .. "
          f"{max(runs['first_start']):.1f}); window {min(runs['window']):.1f} .. "
          f"{max(runs['window']):.1f}; load average before the run: {load:.2f}")


if __name__ == "__main__":
    main()
