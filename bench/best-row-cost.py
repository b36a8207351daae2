#!/usr/bin/env python3
"""The cost of the best mixture: whole runs with and without -report, in pairs.

-report finds every fitted sample's best mixture (the report's best rows) besides the
rows of alternatives. For each workload of bench/make_workload.py this runs the same
command without and with `-report FILE`, one after the other, N times over, and
prints the median wall-clock and CPU seconds of each and the median of the
pair-by-pair ratios (a pair's two runs see the same load on a busy machine). The
result files of the two must be byte-identical; the script stops when they are not.

    TESMAR=build/tesmar bench/best-row-cost.py [-n RUNS] [--threads T] [--top N] [--w4]

W1 36 x 36, 200 samples, defaults; W1 again with -choosebest 3; W2 12 x 12, 50
samples, -step 0.01; W3 12 x 12, 20 samples, -step 0.001 -choosebest 3; W5 36 x 36,
5000 samples, -choosebest 3 (where start-up no longer hides a cost per sample);
with --w4 also W4, 200 populations x 25 components, 20 samples (long). --top N
passes -top N with -report (the rows of alternatives per sample; default 10).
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
    ("W2", 12, 12, 50, ["-step", "0.01"]),
    ("W3", 12, 12, 20, ["-step", "0.001", "-choosebest", "3"]),
    ("W5, -choosebest 3", 36, 36, 5000, ["-choosebest", "3"]),
]
W4 = ("W4", 200, 25, 20, ["-components", "25"])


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
    parser.add_argument("--top", help="-top with -report (default: the tool's, 10)")
    parser.add_argument("--w4", action="store_true", help="also W4 (200 populations, long)")
    args = parser.parse_args()
    tool = os.environ.get("TESMAR", "build/tesmar")
    if not os.access(tool, os.X_OK):
        sys.exit(f"no tesmar binary at {tool} (set TESMAR)")
    workloads = WORKLOADS + ([W4] if args.w4 else [])
    top = ["-top", args.top] if args.top is not None else []
    print(f"{tool}, -threads {args.threads}{' -top ' + args.top if top else ''}, {args.n} pairs each; "
          "median seconds and median ratio with / without")
    print()
    print("| workload | without -report, wall (s) | with -report, wall (s) | ratio, wall | without, CPU (s) "
          "| with, CPU (s) | ratio, CPU |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as work:
        for name, pops, comps, samples, options in workloads:
            folder = os.path.join(work, f"{pops}x{comps}x{samples}")
            if not os.path.isdir(folder):
                subprocess.run([sys.executable, os.path.join(HERE, "make_workload.py"), str(pops), str(comps),
                                str(samples), folder], stdout=subprocess.DEVNULL, check=True)
            base = [tool, "-file", os.path.join(folder, "samples.txt"), "-ref", os.path.join(folder, "reference.txt"),
                    "-refpops", str(pops), "-threads", args.threads] + options
            plain_out, report_out = os.path.join(work, "plain.out"), os.path.join(work, "report.out")
            plain = base + ["-out", plain_out]
            report = base + ["-out", report_out, "-report", os.path.join(work, "report.tsv")] + top
            run(plain)  # warm-up: the files in the page cache
            walls = ([], [])
            cpus = ([], [])
            for _ in range(args.n):
                for i, cmd in enumerate((plain, report)):
                    wall, cpu = run(cmd)
                    walls[i].append(wall)
                    cpus[i].append(cpu)
            if not filecmp.cmp(plain_out, report_out, shallow=False):
                sys.exit(f"{name}: the result files with and without -report differ")
            wall_ratio = statistics.median(b / a for a, b in zip(*walls))
            cpu_ratio = statistics.median(b / a for a, b in zip(*cpus))
            print(f"| {name} | {statistics.median(walls[0]):.3f} | {statistics.median(walls[1]):.3f} | "
                  f"{wall_ratio:.2f} | {statistics.median(cpus[0]):.3f} | {statistics.median(cpus[1]):.3f} | "
                  f"{cpu_ratio:.2f} |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
