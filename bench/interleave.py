#!/usr/bin/env python3
"""Times commands in interleaved rounds: round r runs every command once, in
turn, so that a change in the machine's load while the benchmark runs weighs
on all of them alike instead of on whichever ran at that moment.

    interleave.py --runs N --export-json FILE COMMAND...

Each COMMAND is split as a shell would split it and run without a shell, its
output thrown away; one warmup round comes first. The JSON holds, for each
command in order, the median wall time and the median CPU time (user +
system, of the command and its children) in seconds, and every round's
figures.
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv):
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"interleave.py: {shlex.join(argv)} failed (wait status {status})")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--export-json", required=True)
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    argvs = [shlex.split(c) for c in args.commands]
    walls = [[] for _ in argvs]
    cpus = [[] for _ in argvs]
    for round_number in range(args.runs + 1):
        for i, argv in enumerate(argvs):
            wall, cpu = run_once(argv)
            if round_number > 0:  # the first round warms the caches up
                walls[i].append(wall)
                cpus[i].append(cpu)
    results = [
        {"command": c, "median": statistics.median(w), "cpu_median": statistics.median(u), "times": w, "cpu_times": u}
        for c, w, u in zip(args.commands, walls, cpus)
    ]
    with open(args.export_json, "w") as out:
        json.dump({"results": results}, out, indent=1)


if __name__ == "__main__":
    main()
