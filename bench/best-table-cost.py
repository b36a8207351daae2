#!/usr/bin/env python3
"""The cost of the table of best mixtures: whole runs with and without -best, in pairs.

-best FILE finds every sample's best mixture on the grid of thousandths and its
runner-up (the best mixture of another set of populations), and writes one row of
each per sample. For each workload of bench/make_workload.py this runs the same
command without and with `-best FILE`, one after the other, N times over, and prints
the median wall-clock and CPU seconds of each and the median of the pair-by-pair
ratios (the anchor is the plain run; a pair's two runs see the same load on a busy
machine). The result files of the two must be byte-identical; the script stops when
they are not.

    TESMAR=build/tesmar bench/best-table-cost.py [-n PAIRS] [--threads T] [--kernel K]

W1 36 x 36, 200 samples, defaults; W1 with -choosebest 3; W20k 36 x 36, 20,000
samples, -choosebest 3 (where start-up no longer hides a cost per sample).
"""
import argparse
import filecmp
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# name, populations, components, samples, options
WORKLOADS = [
    ("W1", 36, 36, 200, []),
    ("W1, -choosebest 3", 36, 36, 200, ["-choosebest", "3"]),
    ("W20k, -choosebest 3", 36, 36, 20000, ["-choosebest", "3"]),
]


def run(cmd):
    """Wall-clock and CPU (user + system) seconds of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=7, help="pairs of runs per workload (default 7)")
    parser.add_argument("--threads", default="2", help="-threads of every run (default 2)")
    parser.add_argument("--kernel", help="-kernel of every run (default: the tool's, fast)")
    parser.add_argument("--only", help="run only the workloads whose name starts with this")
    args = parser.parse_args()
    tool = os.environ.get("TESMAR", "build/tesmar")
    if not os.access(tool, os.X_OK):
        sys.exit(f"no tesmar binary at {tool} (set TESMAR)")
    kernel = ["-kernel", args.kernel] if args.kernel else []
    print(f"{tool}, -threads {args.threads}{' -kernel ' + args.kernel if kernel else ''}, {args.n} pairs each; "
          "median seconds and median ratio with / without -best")
    print()
    print("| workload | without -best, wall (s) | with -best, wall (s) | ratio, wall | without, CPU (s) "
          "| with, CPU (s) | ratio, CPU |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as work:
        for name, pops, comps, samples, options in WORKLOADS:
            if args.only and not name.startswith(args.only):
                continue
            folder = os.path.join(work, f"{pops}x{comps}x{samples}")
            if not os.path.isdir(folder):
                subprocess.run([sys.executable, os.path.join(HERE, "make_workload.py"), str(pops), str(comps),
                                str(samples), folder], stdout=subprocess.DEVNULL, check=True)
            base = [tool, "-file", os.path.join(folder, "samples.txt"), "-ref", os.path.join(folder, "reference.txt"),
                    "-refpops", str(pops), "-components", str(comps), "-threads", args.threads] + kernel + options
            plain_out, best_out = os.path.join(work, "plain.out"), os.path.join(work, "best.out")
            plain = base + ["-out", plain_out]
            best = base + ["-out", best_out, "-best", os.path.join(work, "best.tsv")]
            run(plain)  # warm-up: the files in the page cache
            walls = ([], [])
            cpus = ([], [])
            for _ in range(args.n):
                for i, cmd in enumerate((plain, best)):
                    wall, cpu = run(cmd)
                    walls[i].append(wall)
                    cpus[i].append(cpu)
            if not filecmp.cmp(plain_out, best_out, shallow=False):
                sys.exit(f"{name}: the result files with and without -best differ")
            wall_ratio = statistics.median(b / a for a, b in zip(*walls))
            cpu_ratio = statistics.median(b / a for a, b in zip(*cpus))
            print(f"| {name} | {statistics.median(walls[0]):.3f} | {statistics.median(walls[1]):.3f} | "
                  f"{wall_ratio:.2f} | {statistics.median(cpus[0]):.3f} | {statistics.median(cpus[1]):.3f} | "
                  f"{cpu_ratio:.2f} |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
