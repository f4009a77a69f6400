#!/usr/bin/env python3
"""Runs the bus benchmarks and prints each figure beside its baseline from the same run.

Usage: bench/run.py [path to korvan_bench_bus]   (default: build/bench/korvan_bench_bus)
"""
import json
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/korvan_bench_bus"
out = subprocess.run(
    [binary, "--benchmark_format=json", "--benchmark_repetitions=10",
     "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"],
    check=True, capture_output=True, text=True).stdout
medians = {b["run_name"]: b for b in json.loads(out)["benchmarks"] if b["aggregate_name"] == "median"}


def ns(name):
    return medians[name]["cpu_time"]


print("| figure | median ns | baseline ns | ratio |")
print("|---|---|---|---|")
for figure, baseline in (("BM_BusReadPort", "BM_InlineRead"), ("BM_BusSetPort", "BM_InlineWrite")):
    print(f"| {figure} | {ns(figure):.2f} | {ns(baseline):.2f} | {ns(figure) / ns(baseline):.3f} |")
for figure in ("BM_Poll", "BM_FindModule"):
    allocs = medians[figure].get("allocs/call", 0.0)
    print(f"| {figure} | {ns(figure):.1f} | {ns('BM_BusReadPort'):.2f} per read | "
          f"{ns(figure) / ns('BM_BusReadPort'):.1f} reads; {allocs:.0f} allocs/call |")
