#!/usr/bin/env python3
"""Runs a benchmark binary's BM_<Case>_Ours / BM_<Case>_Peer pairs and prints ours/peer ratios.

Usage: tools/bench-ratios.py build/bench/kernel_bench [repetitions] [filter]
Repetitions are interleaved (each pair runs side by side in every round) and the medians compared.
"""
import json
import math
import statistics
import subprocess
import sys


def main():
    binary = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    pattern = sys.argv[3] if len(sys.argv) > 3 else "_(Ours|Peer)"
    run = subprocess.run(
        [binary, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={repetitions}",
         "--benchmark_enable_random_interleaving=true", "--benchmark_format=json",
         "--benchmark_min_time=0.1"],
        check=True, capture_output=True, text=True)
    times = {}
    for entry in json.loads(run.stdout)["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        name = entry["run_name"]
        per_item = entry["real_time"]
        if entry.get("items_per_second"):
            per_item = 1e9 / entry["items_per_second"]
        times.setdefault(name, []).append(per_item)
    ratios = []
    print(f"{'case':56} {'ours ns':>12} {'peer ns':>12} {'ours/peer':>10}")
    for name in sorted(times):
        if "_Ours" not in name:
            continue
        peer = name.replace("_Ours", "_Peer")
        if peer not in times:
            continue
        ours_ns = statistics.median(times[name])
        peer_ns = statistics.median(times[peer])
        ratio = ours_ns / peer_ns
        ratios.append(ratio)
        print(f"{name.replace('_Ours', ''):56} {ours_ns:12.1f} {peer_ns:12.1f} {ratio:10.2f}")
    if ratios:
        mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"geometric mean of {len(ratios)} pairs: {mean:.2f}")


if __name__ == "__main__":
    main()
